import { toast } from 'sonner'
import { logger } from '@/lib/logger'
import { DOWNLOAD_FAILED_EVENT, DOWNLOAD_FINISHED_EVENT, type ShellEvents, shellEvents } from '@/lib/shell-bridge'

interface DownloadFinished {
  path: string
  name: string
}

interface DownloadFailed {
  name: string
  error: string
}

/** "Downloads" for "/home/ada/Downloads/notes-export.txt". */
function folderName(path: string): string {
  const parts = path.split('/').filter(Boolean)
  return parts.length >= 2 ? parts[parts.length - 2] : '/'
}

const watched = new WeakSet<ShellEvents>()

/**
 * The shell reports every download it has stored (or failed to store) under
 * the name it finally used; one listener for the life of the page turns each
 * report into exactly one toast, however many saves overlap.
 */
function watchDownloads(events: ShellEvents): void {
  if (watched.has(events)) return
  watched.add(events)
  events.listen<DownloadFinished>(DOWNLOAD_FINISHED_EVENT, ({ payload }) => {
    logger.log('Download saved', payload.path)
    toast.success(`Saved ${payload.name} to ${folderName(payload.path)}`)
    endCurrentSave()
  })
  events.listen<DownloadFailed>(DOWNLOAD_FAILED_EVENT, ({ payload }) => {
    logger.error('Download failed', payload.name, payload.error)
    toast.error(`Could not save ${payload.name}: ${payload.error}`)
    endCurrentSave()
  })
}

// WebKit drops a download whose link is clicked while the one before is still
// being decided, so in the shell the saves take turns: the next link is
// clicked once the shell has reported the one before, or after this long.
export const SAVE_REPORT_WAIT_MS = 10_000
const waiting: (() => void)[] = []
let current: ReturnType<typeof setTimeout> | undefined

function takeTurn(save: () => void): void {
  if (current === undefined) startSave(save)
  else waiting.push(save)
}

function startSave(save: () => void): void {
  current = setTimeout(endCurrentSave, SAVE_REPORT_WAIT_MS)
  save()
}

function endCurrentSave(): void {
  if (current === undefined) return
  clearTimeout(current)
  current = undefined
  const next = waiting.shift()
  if (next) startSave(next)
}

// Long enough for the web view to have read the blob into the download.
const REVOKE_AFTER_MS = 60_000

/**
 * Saves text as a plain-text file. In the desktop shell the download lands
 * in the user's download folder under a free name and is confirmed by a
 * toast; elsewhere the web view's own download handling takes it.
 */
export function saveTextFile(name: string, text: string): void {
  const events = shellEvents()
  if (!events) {
    clickDownload(name, text)
    return
  }
  watchDownloads(events)
  takeTurn(() => clickDownload(name, text))
}

function clickDownload(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain' }))
  const link = document.createElement('a')
  link.href = url
  link.download = name
  link.rel = 'noopener'
  link.style.display = 'none'
  document.body.append(link)
  link.click()
  link.remove()
  setTimeout(() => URL.revokeObjectURL(url), REVOKE_AFTER_MS)
}
