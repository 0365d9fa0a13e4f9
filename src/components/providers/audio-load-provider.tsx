import type { ReactNode } from 'react'

// Holds the single player's load operation once playback exists; for now it
// only reserves its place in the provider stack.
export function AudioLoadProvider({ children }: { children: ReactNode }) {
  return <>{children}</>
}
