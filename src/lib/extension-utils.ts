import type { AudioConversionDTO, AudioItemDTO, ProcessingQueueItemDTO } from '@/lib/audio-utils'

// Decisions of the extension popup, kept out of the views so tests reach them.

export type ExtensionTab = 'addUrl' | 'addFile'
export type ExtensionPage = 'home' | 'settings'

/** How long "Sent" or "Error" stays on a send button. */
export const SEND_RESULT_SHOWN_MS = 2_000
/** A conversion counts as recent for this long. */
export const RECENT_CONVERSION_MS = 3_600_000
/** A conversion this new is announced as just uploaded. */
export const JUST_CONVERTED_MS = 120_000
/** How long the announcement stays. */
export const UPLOAD_SUCCESS_SHOWN_MS = 5_000

export type SendStatus = 'idle' | 'pending' | 'success' | 'error'

const SEND_LABELS: Record<SendStatus, string> = {
  idle: 'Convert to Audio',
  pending: 'Sending',
  success: 'Sent',
  error: 'Error',
}

/** The send button's label for the state of the request behind it. */
export function sendButtonLabel(status: SendStatus): string {
  return SEND_LABELS[status]
}

/**
 * What the history shows for a submitted address: a file name as it stands
 * in the address (not decoded), else the whole text.
 */
export function historyEntryLabel(original: string | null | undefined): string {
  if (!original) return ''
  let url: URL
  try {
    url = new URL(original)
  } catch {
    return original
  }
  // The parser keeps the path percent-encoded, which is how the address wrote it.
  const last = url.pathname.split('/').pop() ?? ''
  return last.includes('.') ? last : original
}

/** The newest conversion of the last hour, if any. */
export function latestConversion(history: AudioConversionDTO[], nowMs: number): AudioConversionDTO | undefined {
  let latest: AudioConversionDTO | undefined
  for (const entry of history) {
    if (nowMs - entry.updated_at_ms > RECENT_CONVERSION_MS) continue
    if (!latest || entry.updated_at_ms > latest.updated_at_ms) latest = entry
  }
  return latest
}

export function isJustConverted(updatedAtMs: number, nowMs: number): boolean {
  return nowMs - updatedAtMs <= JUST_CONVERTED_MS
}

export interface RecentConversionParts {
  /** The player's current item. */
  playing: AudioItemDTO | null
  latest: AudioConversionDTO | undefined
  queueEntry: ProcessingQueueItemDTO | undefined
  libraryItem: AudioItemDTO | undefined
}

export function isRecentConversionHidden({ playing, latest, queueEntry }: RecentConversionParts): boolean {
  return (!playing && !latest) || queueEntry?.status === 'Error'
}

/** The item the box shows: the one in the player, else the converted one. */
export function recentConversionItem({ playing, libraryItem }: RecentConversionParts): AudioItemDTO | undefined {
  return playing ?? libraryItem
}

export function recentConversionTitle(parts: RecentConversionParts): string {
  const item = recentConversionItem(parts)
  return item?.title || parts.queueEntry?.title || parts.latest?.conversionURLOriginal || ''
}

/** The cover is replaced by a spinner while converting, unless there already is one. */
export function showsCoverSpinner(item: AudioItemDTO | undefined, inProgress: boolean): boolean {
  return inProgress && !item?.cover_img
}
