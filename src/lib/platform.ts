// Where the interface runs: which build, inside the desktop shell or not.
// Kept apart from the class-name helpers so the start module does not carry
// their merge tables.
import { DESKTOP_SHELL_SUFFIX, isOn } from '@/lib/env'

export const CHROME_EXTENSION = isOn(import.meta.env.APP_CHROME_EXTENSION)

/** Name of the script bridge object the desktop shell defines before any page script. */
export const DESKTOP_SHELL_BRIDGE = '__ORVANTIDE_SHELL__'

export const IS_DESKTOP_SHELL = typeof window !== 'undefined' && DESKTOP_SHELL_BRIDGE in window

/** Environment label carried by error reports and analytics events. */
export const envString =
  import.meta.env.MODE + (CHROME_EXTENSION ? '-chrome-extension' : '') + (IS_DESKTOP_SHELL ? DESKTOP_SHELL_SUFFIX : '')
