import { type ClassValue, clsx } from 'clsx'
import { twMerge } from 'tailwind-merge'
import { DESKTOP_SHELL_SUFFIX, isOn } from '@/lib/env'

/** Joins class names; of two utilities setting the same property the later wins. */
export function cn(...inputs: ClassValue[]): string {
  return twMerge(clsx(inputs))
}

export function isError(value: unknown): value is Error {
  return value instanceof Error
}

export const CHROME_EXTENSION = isOn(import.meta.env.APP_CHROME_EXTENSION)

/** Name of the script bridge object the desktop shell defines before any page script. */
export const DESKTOP_SHELL_BRIDGE = '__ORVANTIDE_SHELL__'

export const IS_DESKTOP_SHELL = typeof window !== 'undefined' && DESKTOP_SHELL_BRIDGE in window

/** Environment label carried by error reports and analytics events. */
export const envString =
  import.meta.env.MODE + (CHROME_EXTENSION ? '-chrome-extension' : '') + (IS_DESKTOP_SHELL ? DESKTOP_SHELL_SUFFIX : '')

/** The events part of the shell's bridge: `emit` reaches the page's listeners and the shell. */
export interface ShellEvents {
  listen: (event: string, handler: (message: { event: string; payload: unknown }) => void) => () => void
  emit: (event: string, payload?: unknown) => void
}

/** The shell's event bridge, or null outside the desktop shell. */
export function shellEvents(): ShellEvents | null {
  if (typeof window === 'undefined') return null
  const bridge = (window as unknown as Record<string, { event?: ShellEvents } | undefined>)[DESKTOP_SHELL_BRIDGE]
  return bridge?.event ?? null
}

/** The page's player as the shell's media controls see it; see media-controls. */
export const SHELL_PLAYER_STATE = 'orvantide://player-state'
export const SHELL_PLAYER_SEEKED = 'orvantide://player-seeked'
export const SHELL_PLAYER_COMMAND = 'orvantide://player-command'
