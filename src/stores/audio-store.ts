import { useCallback } from 'react'
import { create } from 'zustand'
import { createJSONStorage, persist } from 'zustand/middleware'
import { audioEngine } from '@/lib/audio-engine'
import { type AudioItemDTO, type ChapterDTO, isChapterBased } from '@/lib/audio-utils'
import { trackLogSetPlaybackSpeed, trackLogSetVolume } from '@/services/analytics-service'

export { useAudioTimeSec } from '@/lib/audio-engine'

// What the single player has loaded. In memory only: every start of the
// program begins with nothing loaded.
export interface AudioStoreState {
  audioItem: AudioItemDTO | null
  /** Null unless the item is chapter based; then one of its chapters at any depth. */
  chapter: ChapterDTO | null
  shuffle: boolean
  setAudioItem: (item: AudioItemDTO | null, chapter?: ChapterDTO | null) => void
  setChapter: (chapter: ChapterDTO | null) => void
  setShuffle: (shuffle: boolean) => void
}

export const useAudioStore = create<AudioStoreState>()((set) => ({
  audioItem: null,
  chapter: null,
  shuffle: false,
  setAudioItem: (audioItem, chapter) =>
    set({
      audioItem,
      chapter:
        audioItem && isChapterBased(audioItem) ? (chapter ?? audioItem.audioConversion.chapters!.children[0]) : null,
    }),
  setChapter: (chapter) => set({ chapter }),
  setShuffle: (shuffle) => set({ shuffle }),
}))

export function ensureAudioItem(item: AudioItemDTO | null | undefined): AudioItemDTO {
  if (!item) throw new Error('Audio item is null')
  return item
}

export type FontSize = 'small' | 'medium' | 'large'

export interface AudioPrefs {
  playbackRate: number
  volume: number
  fontSize: FontSize
}

export interface AudioPrefsState extends AudioPrefs {
  setPlaybackRate: (playbackRate: number) => void
  setVolume: (volume: number) => void
  setFontSize: (fontSize: FontSize) => void
}

export const AUDIO_PREFS_STORAGE_KEY = 'audio-prefs-storage'

export const defaultAudioPrefs: AudioPrefs = { playbackRate: 1, volume: 1, fontSize: 'medium' }

export const MIN_PLAYBACK_RATE = 0.05
export const MAX_PLAYBACK_RATE = 4

const FONT_SIZES: readonly unknown[] = ['small', 'medium', 'large'] satisfies FontSize[]

function isNumberWithin(value: unknown, min: number, max: number): value is number {
  return typeof value === 'number' && Number.isFinite(value) && value >= min && value <= max
}

/**
 * The usable fields of a stored record. A field of the wrong type or range
 * (an older build, a hand edit) would break the play bar or every load, so it
 * keeps its default while the other fields are still taken.
 */
export function usableAudioPrefs(stored: unknown): Partial<AudioPrefs> {
  if (typeof stored !== 'object' || stored === null) return {}
  const { playbackRate, volume, fontSize } = stored as Record<string, unknown>
  const prefs: Partial<AudioPrefs> = {}
  if (isNumberWithin(playbackRate, MIN_PLAYBACK_RATE, MAX_PLAYBACK_RATE)) prefs.playbackRate = playbackRate
  if (isNumberWithin(volume, 0, 1)) prefs.volume = volume
  if (FONT_SIZES.includes(fontSize)) prefs.fontSize = fontSize as FontSize
  return prefs
}

// Read once at start; a usable stored field replaces its default. Unreadable JSON
// keeps the defaults and leaves the stored text alone until the next change;
// a record of another version is replaced by the defaults at once.
export const useAudioPrefs = create<AudioPrefsState>()(
  persist(
    (set) => ({
      ...defaultAudioPrefs,
      setPlaybackRate: (playbackRate) => set({ playbackRate }),
      setVolume: (volume) => set({ volume }),
      setFontSize: (fontSize) => set({ fontSize }),
    }),
    {
      name: AUDIO_PREFS_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: ({ playbackRate, volume, fontSize }) => ({ playbackRate, volume, fontSize }),
      migrate: () => ({ ...defaultAudioPrefs }),
      merge: (stored, current) => ({ ...current, ...usableAudioPrefs(stored) }),
    },
  ),
)

export function clamp(value: number, min: number, max: number): number {
  return Math.min(max, Math.max(min, value))
}

/** Every volume change (slider, mute, keys) goes through here. */
export function setPlayerVolume(asked: number): void {
  const volume = clamp(asked, 0, 1)
  audioEngine.setVolume(volume)
  useAudioPrefs.getState().setVolume(volume)
  trackLogSetVolume(volume)
}

/** Stored unrounded; the event carries the speed as asked, before the limit. */
export function setPlayerPlaybackRate(asked: number): void {
  const rate = clamp(asked, MIN_PLAYBACK_RATE, MAX_PLAYBACK_RATE)
  useAudioPrefs.getState().setPlaybackRate(rate)
  audioEngine.setRate(rate)
  trackLogSetPlaybackSpeed(asked)
}

export function useSetPlaybackRate(): (asked: number) => void {
  return useCallback((asked: number) => setPlayerPlaybackRate(asked), [])
}

/** The speed as every view shows it: "1.0" for exactly 1, else two decimals. */
export function playbackRateLabel(rate: number): string {
  return rate === 1 ? '1.0' : rate.toFixed(2)
}
