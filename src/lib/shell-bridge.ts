// The page's side of the shell's script bridge; the shell's side is
// shell/src/bridge.hpp. Event names here and there must match.
import { DESKTOP_SHELL_BRIDGE } from '@/lib/platform'

export interface ShellEvent<T = unknown> {
  event: string
  payload: T
}

/** The events part of the shell's bridge: `emit` reaches the page's listeners and the shell. */
export interface ShellEvents {
  listen: <T = unknown>(event: string, handler: (message: ShellEvent<T>) => void) => () => void
  emit: (event: string, payload?: unknown) => void
}

/** The shell's event bridge, or null outside the desktop shell. Read on each use, so tests can put one in place. */
export function shellEvents(): ShellEvents | null {
  if (typeof window === 'undefined') return null
  const bridge = (window as unknown as Record<string, { event?: ShellEvents } | undefined>)[DESKTOP_SHELL_BRIDGE]
  return bridge?.event ?? null
}

/** Downloads the shell stored, or could not store. */
export const DOWNLOAD_FINISHED_EVENT = 'orvantide://download-finished'
export const DOWNLOAD_FAILED_EVENT = 'orvantide://download-failed'

/** The page's player as the shell's media controls see it; see media-controls. */
export const SHELL_PLAYER_STATE = 'orvantide://player-state'
export const SHELL_PLAYER_SEEKED = 'orvantide://player-seeked'
export const SHELL_PLAYER_COMMAND = 'orvantide://player-command'
