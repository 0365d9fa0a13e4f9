import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { DESKTOP_SHELL_BRIDGE } from '@/lib/platform'
import { SAVE_REPORT_WAIT_MS, saveTextFile } from '@/lib/save-file'
import { DOWNLOAD_FAILED_EVENT, DOWNLOAD_FINISHED_EVENT } from '@/lib/shell-bridge'
import { captureConsole } from '@/test/console'

vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { error: vi.fn(), success: vi.fn() }),
}))

type Handler = (event: { event: string; payload: unknown }) => void

/** The shell's event bridge as the page sees it. */
function fakeShell() {
  const handlers = new Map<string, Set<Handler>>()
  const bridge = {
    event: {
      listen: vi.fn((name: string, handler: Handler) => {
        if (!handlers.has(name)) handlers.set(name, new Set())
        handlers.get(name)!.add(handler)
        return () => handlers.get(name)!.delete(handler)
      }),
    },
  }
  Object.defineProperty(window, DESKTOP_SHELL_BRIDGE, { value: bridge, configurable: true })
  const emit = (event: string, payload: unknown) =>
    handlers.get(event)?.forEach((handler) => handler({ event, payload }))
  return { bridge, emit }
}

// jsdom's Blob has no text().
function readText(blob: Blob): Promise<string> {
  return new Promise((resolve, reject) => {
    const reader = new FileReader()
    reader.onload = () => resolve(String(reader.result))
    reader.onerror = () => reject(reader.error)
    reader.readAsText(blob)
  })
}

let clicked: { href: string; download: string; inPage: boolean }[]
let blobs: Blob[]

beforeEach(() => {
  vi.clearAllMocks()
  captureConsole()
  clicked = []
  blobs = []
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
    clicked.push({ href: this.href, download: this.download, inPage: document.body.contains(this) })
  })
  URL.createObjectURL = vi.fn((blob: Blob) => {
    blobs.push(blob)
    return `blob:orvantide://localhost/${blobs.length}`
  })
  URL.revokeObjectURL = vi.fn()
})

afterEach(() => {
  delete (window as unknown as Record<string, unknown>)[DESKTOP_SHELL_BRIDGE]
})

describe('saveTextFile', () => {
  it('downloads the text as a plain-text file of the given name and leaves no link behind', async () => {
    saveTextFile('notes-export.txt', 'Title,Body\nA,"B, C"')
    expect(clicked).toEqual([{ href: 'blob:orvantide://localhost/1', download: 'notes-export.txt', inPage: true }])
    expect(blobs[0].type).toBe('text/plain')
    expect(await readText(blobs[0])).toBe('Title,Body\nA,"B, C"')
    expect(document.querySelector('a[download]')).toBeNull()
    expect(toast.success).not.toHaveBeenCalled()
  })

  it('in the shell, says where each stored download went, once per report however many saves', () => {
    const { bridge, emit } = fakeShell()
    saveTextFile('notes-export.txt', 'one')
    saveTextFile('notes-export.txt', 'two')
    expect(bridge.event.listen.mock.calls.map(([name]) => name)).toEqual([
      DOWNLOAD_FINISHED_EVENT,
      DOWNLOAD_FAILED_EVENT,
    ])

    emit(DOWNLOAD_FINISHED_EVENT, { path: '/home/ada/Downloads/notes-export.txt', name: 'notes-export.txt' })
    expect(clicked).toHaveLength(2)
    emit(DOWNLOAD_FINISHED_EVENT, { path: '/home/ada/Downloads/notes-export (1).txt', name: 'notes-export (1).txt' })
    expect(vi.mocked(toast.success).mock.calls).toEqual([
      ['Saved notes-export.txt to Downloads'],
      ['Saved notes-export (1).txt to Downloads'],
    ])
  })

  // A second link clicked while the first download is still being decided
  // would make the web view drop the first.
  it('in the shell, quick saves take turns: each link waits for the report on the one before', async () => {
    vi.useFakeTimers()
    let second: Blob
    try {
      const { emit } = fakeShell()
      saveTextFile('a.txt', 'one')
      saveTextFile('a.txt', 'two')
      saveTextFile('b.txt', 'three')
      expect(clicked.map((c) => c.download)).toEqual(['a.txt'])

      emit(DOWNLOAD_FAILED_EVENT, { name: 'a.txt', error: 'No space left on device' })
      expect(clicked.map((c) => c.download)).toEqual(['a.txt', 'a.txt'])
      second = blobs[1]

      // A report that never comes holds the next save back only for a while.
      vi.advanceTimersByTime(SAVE_REPORT_WAIT_MS - 1)
      expect(clicked).toHaveLength(2)
      vi.advanceTimersByTime(1)
      expect(clicked.map((c) => c.download)).toEqual(['a.txt', 'a.txt', 'b.txt'])

      emit(DOWNLOAD_FINISHED_EVENT, { path: '/home/ada/Downloads/b.txt', name: 'b.txt' })
      // Nothing is waiting now: the next save starts at once.
      saveTextFile('c.txt', 'four')
      expect(clicked).toHaveLength(4)
      emit(DOWNLOAD_FINISHED_EVENT, { path: '/home/ada/Downloads/c.txt', name: 'c.txt' })
    } finally {
      vi.useRealTimers()
    }
    // jsdom's file reader runs on timers.
    expect(await readText(second)).toBe('two')
  })

  it('in the shell, reports a failed download as an error', () => {
    const { emit } = fakeShell()
    saveTextFile('notes-export.txt', 'text')
    emit(DOWNLOAD_FAILED_EVENT, { name: 'notes-export.txt', error: 'No space left on device' })
    expect(toast.error).toHaveBeenCalledWith('Could not save notes-export.txt: No space left on device')
    expect(toast.success).not.toHaveBeenCalled()
  })
})
