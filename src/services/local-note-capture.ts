import { logger } from '@/lib/logger'

export type NoteCaptureLength = 'sentence' | 'paragraph'

/** Local copy of the note-capture length, for backends that do not store it. */
export const NOTE_CAPTURE_STORAGE_KEY = 'audio_note_capture'

function isNoteCaptureLength(value: unknown): value is NoteCaptureLength {
  return value === 'sentence' || value === 'paragraph'
}

export function readLocalNoteCapture(): NoteCaptureLength | undefined {
  try {
    const stored = localStorage.getItem(NOTE_CAPTURE_STORAGE_KEY)
    // Anything but the two known lengths would break note capture; ignore it.
    return isNoteCaptureLength(stored) ? stored : undefined
  } catch {
    return undefined
  }
}

export function writeLocalNoteCapture(value: NoteCaptureLength): void {
  try {
    localStorage.setItem(NOTE_CAPTURE_STORAGE_KEY, value)
  } catch (error) {
    logger.error(error)
  }
}
