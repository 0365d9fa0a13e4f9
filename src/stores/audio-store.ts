import { create } from 'zustand'

// What the single player has loaded. In memory only: every start of the
// program begins with nothing loaded.
export interface AudioStoreState {
  audioItem: object | null
  chapter: object | null
  shuffle: boolean
  setAudioItem: (item: object | null, chapter?: object | null) => void
  setChapter: (chapter: object | null) => void
  setShuffle: (shuffle: boolean) => void
}

export const useAudioStore = create<AudioStoreState>()((set) => ({
  audioItem: null,
  chapter: null,
  shuffle: false,
  setAudioItem: (audioItem, chapter = null) => set({ audioItem, chapter: audioItem ? chapter : null }),
  setChapter: (chapter) => set({ chapter }),
  setShuffle: (shuffle) => set({ shuffle }),
}))
