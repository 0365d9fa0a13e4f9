import { createContext, useContext } from 'react'
import type { AudioItemDTO, ChapterDTO } from '@/lib/audio-utils'

export interface LoadAudioOptions {
  /** On unless turned off (the read-along page loads its address's item paused). */
  autoplay?: boolean
}

export type LoadAudio = (item: AudioItemDTO, chapter?: ChapterDTO | null, options?: LoadAudioOptions) => void

export interface AudioLoadContextValue {
  /** The only way a view starts playback. */
  loadAudio: LoadAudio
  /** Stops playback and unloads the sound, so nothing stays playable. */
  releaseAudio: () => void
}

const noPlayer: AudioLoadContextValue = { loadAudio: () => {}, releaseAudio: () => {} }

/** Filled by the audio load provider, which owns the single player. */
export const AudioLoadContext = createContext<AudioLoadContextValue>(noPlayer)

export function useAudioLoad(): AudioLoadContextValue {
  return useContext(AudioLoadContext)
}
