import { createContext, useContext, type ReactNode } from 'react'

export interface AudioLoadContextValue {
  /** Stops playback and unloads the sound, so nothing stays playable. */
  releaseAudio: () => void
}

const noPlayer: AudioLoadContextValue = { releaseAudio: () => {} }

export const AudioLoadContext = createContext<AudioLoadContextValue>(noPlayer)

export function useAudioLoad(): AudioLoadContextValue {
  return useContext(AudioLoadContext)
}

// Owns the single player once playback exists; until then there is nothing to release.
export function AudioLoadProvider({ children }: { children: ReactNode }) {
  return <AudioLoadContext.Provider value={noPlayer}>{children}</AudioLoadContext.Provider>
}
