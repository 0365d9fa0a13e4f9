import { http, HttpResponse } from 'msw'
import { describe, expect, it, vi } from 'vitest'
import { uploadFileToS3Req, UploadTransferError } from '@/services/upload-transfer'
import { server } from '@/test/server'

const STORAGE = 'http://storage.test/upload'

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
