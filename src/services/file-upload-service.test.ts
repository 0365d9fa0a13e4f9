import { act } from '@testing-library/react'
import { createStore } from 'jotai'
import { http, HttpResponse } from 'msw'
import { afterEach, describe, expect, it } from 'vitest'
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
      http.post(
        STORAGE,
        () => new HttpResponse(null, { status: 201, headers: { Location: 'http://storage.test/a.pdf' } }),
      ),
      http.post(api('/audio/convert-url'), () => HttpResponse.json({ audioConversion: { id: 'new' } })),
    )
    const { result } = renderWithClient(() => useMultiFileUploadMutation('token'), undefined, createStore())

    await act(() => result.current.mutateAsync([new File(['%PDF'], 'a.pdf')]))

    expect(JSON.parse(localStorage.getItem('sessionConversionHistoryAtom')!)).toEqual([{ id: 'old' }, { id: 'new' }])
  })
})
