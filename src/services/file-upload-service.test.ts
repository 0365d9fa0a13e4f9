import { act } from '@testing-library/react'
import { createStore } from 'jotai'
import { http, HttpResponse } from 'msw'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { uploadFileToS3Req, UploadTransferError } from '@/services/api-service'
import {
  fileTypeLabel,
  fileTypeTint,
  humanFileSize,
  isAcceptedFile,
  useFileUploadStore,
  useMultiFileUploadMutation,
  uploadStatusText,
} from '@/services/file-upload-service'
import { captureConsole } from '@/test/console'
import { renderWithClient } from '@/test/render'
import { api, server } from '@/test/server'

const STORAGE = 'http://storage.test/upload'

afterEach(() => useFileUploadStore.setState({ uploads: [] }))

describe('file rows', () => {
  it.each([
    ['paper.pdf', 'PDF', '#D92D20'],
    ['Thesis.DOCX', 'DOCX', '#3b82f6'],
    ['old.doc', 'DOC', '#3b82f6'],
    ['book.epub', 'EPUB', '#22c55e'],
    ['book.mobi', 'MOBI', '#22c55e'],
    ['notes', 'NOTES', '#D92D20'],
    ['archive.tar.gz', 'GZ', '#D92D20'],
    ['trailing.', 'FILE', '#D92D20'],
  ])('%s is labelled %s in %s', (name, label, tint) => {
    expect(fileTypeLabel(name)).toBe(label)
    expect(fileTypeTint(label)).toBe(tint)
  })

  it.each([
    [0, '0.00 B'],
    [1024, '1024.00 B'],
    [1025, '1.00 KB'],
    [1536, '1.50 KB'],
    [5 * 1024 * 1024, '5.00 MB'],
    [3 * 1024 ** 5, '3072.00 TB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(humanFileSize(bytes)).toBe(text)
  })

  it('writes the progress into the row text', () => {
    const file = new File(['x'], 'a.pdf')
    expect(uploadStatusText({ file, status: 'uploadToS3', progress: 42 })).toBe('42% uploaded')
    expect(uploadStatusText({ file, status: 'done', progress: 100 })).toBe('Upload Complete')
  })
})

describe('accepted files', () => {
  it.each([
    [{ name: 'a.pdf', type: '' }, true],
    [{ name: 'A.PDF', type: '' }, true],
    [{ name: 'page.HTM', type: '' }, true],
    [{ name: 'noext', type: 'application/epub+zip' }, true],
    [{ name: 'photo.png', type: 'image/png' }, false],
    [{ name: 'pdf', type: '' }, false],
  ])('%o → %s', (file, accepted) => {
    expect(isAcceptedFile(file)).toBe(accepted)
  })
})

describe('form upload to storage', () => {
  it('posts the fields in order with the file last, and resolves with the Location', async () => {
    let parts: [string, FormDataEntryValue][] = []
    let auth: string | null = 'unset'
    server.use(
      http.post(STORAGE, async ({ request }) => {
        auth = request.headers.get('Authorization')
        parts = [...(await request.formData()).entries()]
        return new HttpResponse(null, { status: 201, headers: { Location: 'http://storage.test/u/key/paper.pdf' } })
      }),
    )
    const file = new File(['%PDF-1.4'], 'paper.pdf', { type: 'application/pdf' })
    const location = await uploadFileToS3Req(file, STORAGE, { key: 'k', policy: 'p', signature: 's' }, () => {})
    expect(location).toBe('http://storage.test/u/key/paper.pdf')
    expect(parts.map(([name]) => name)).toEqual(['key', 'policy', 'signature', 'file'])
    expect((parts[3][1] as File).type).toBe('application/pdf')
    expect(auth).toBeNull()
  })

  it('fails without a Location whatever the status', async () => {
    server.use(http.post(STORAGE, () => new HttpResponse('<Error/>', { status: 200 })))
    await expect(uploadFileToS3Req(new File(['x'], 'a.pdf'), STORAGE, {}, () => {})).rejects.toThrow(
      'No location header in response',
    )
  })

  it('fails with a transfer error when the network fails', async () => {
    server.use(http.post(STORAGE, () => HttpResponse.error()))
    const failure = uploadFileToS3Req(new File(['x'], 'a.pdf'), STORAGE, {}, () => {})
    await expect(failure).rejects.toBeInstanceOf(UploadTransferError)
  })
})

// A transfer the test drives by hand, for progress and the inactivity timer.
class ManualXhr {
  static last: ManualXhr
  upload = new EventTarget()
  events = new EventTarget()
  aborted = false
  constructor() {
    ManualXhr.last = this
  }
  addEventListener(type: string, listener: EventListener) {
    this.events.addEventListener(type, listener)
  }
  open() {}
  send() {}
  abort() {
    this.aborted = true
    this.events.dispatchEvent(new ProgressEvent('abort'))
  }
  getResponseHeader() {
    return null
  }
  progress(loaded: number, total: number) {
    this.upload.dispatchEvent(new ProgressEvent('progress', { lengthComputable: true, loaded, total }))
  }
}

describe('upload progress and inactivity', () => {
  it('reports rounded percentages and aborts after the limit without progress', async () => {
    vi.useFakeTimers()
    try {
      vi.stubGlobal('XMLHttpRequest', ManualXhr)
      const seen: number[] = []
      const upload = uploadFileToS3Req(new File(['x'], 'a.pdf'), STORAGE, {}, (p) => seen.push(p), 1000)
      const outcome = upload.catch((error: Error) => error.message)
      const xhr = ManualXhr.last
      xhr.progress(1, 3)
      vi.advanceTimersByTime(900)
      xhr.progress(2, 3)
      // The second report restarted the timer.
      vi.advanceTimersByTime(900)
      expect(xhr.aborted).toBe(false)
      vi.advanceTimersByTime(100)
      expect(xhr.aborted).toBe(true)
      expect(await outcome).toBe('Upload timed out')
      expect(seen).toEqual([33, 67])
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('a batch of three files', () => {
  it('stops at the failing second file: the first done, the second failed, the third left pending', async () => {
    const console = captureConsole()
    const converted: string[] = []
    server.use(
      http.post(api('/pdf/get-upload-url'), async ({ request }) => {
        const { filename } = (await request.json()) as { filename: string }
        if (filename === 'two.pdf') {
          return HttpResponse.json({ error_reason: 'Quota reached', error_type: 'quota' }, { status: 403 })
        }
        return HttpResponse.json({ signed_upload_url: STORAGE, fields: { key: filename } })
      }),
      http.post(STORAGE, async ({ request }) => {
        const key = (await request.formData()).get('key')
        return new HttpResponse(null, { status: 201, headers: { Location: `http://storage.test/${key}` } })
      }),
      http.post(api('/audio/convert-url'), async ({ request }) => {
        const { url } = (await request.json()) as { url: string }
        converted.push(url)
        return HttpResponse.json({ audioConversion: { id: 'c1', conversionURLOriginal: url } })
      }),
    )
    const files = ['one.pdf', 'two.pdf', 'three.pdf'].map((name) => new File(['%PDF'], name))
    const { result } = renderWithClient(() => useMultiFileUploadMutation('token'))

    let failure: unknown
    await act(async () => {
      await result.current.mutateAsync(files).catch((error: unknown) => (failure = error))
    })

    expect((failure as Error).message).toBe('Quota reached')
    expect(useFileUploadStore.getState().uploads.map((job) => [job.file.name, job.status, job.progress])).toEqual([
      ['one.pdf', 'done', 100],
      ['two.pdf', 'error', 0],
      ['three.pdf', 'pending', 0],
    ])
    expect(converted).toEqual(['http://storage.test/one.pdf'])
    expect(JSON.parse(localStorage.getItem('sessionConversionHistoryAtom')!)).toEqual([
      { id: 'c1', conversionURLOriginal: 'http://storage.test/one.pdf' },
    ])
    expect(console.error.mock.calls.some((call) => call[0] === 'File upload error: ')).toBe(true)
  })
})

describe('conversion history', () => {
  it('adds to the history an earlier start of the program left', async () => {
    localStorage.setItem('sessionConversionHistoryAtom', '[{"id":"old"}]')
    server.use(
      http.post(api('/pdf/get-upload-url'), () => HttpResponse.json({ signed_upload_url: STORAGE, fields: {} })),
      http.post(STORAGE, () => new HttpResponse(null, { status: 201, headers: { Location: 'http://storage.test/a.pdf' } })),
      http.post(api('/audio/convert-url'), () => HttpResponse.json({ audioConversion: { id: 'new' } })),
    )
    const { result } = renderWithClient(() => useMultiFileUploadMutation('token'), undefined, createStore())

    await act(() => result.current.mutateAsync([new File(['%PDF'], 'a.pdf')]))

    expect(JSON.parse(localStorage.getItem('sessionConversionHistoryAtom')!)).toEqual([{ id: 'old' }, { id: 'new' }])
  })
})
