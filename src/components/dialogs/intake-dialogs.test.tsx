import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { DialogCloseProvider } from '@/components/dialogs/dialog-dropdown'
import { ForwardEmailDialog } from '@/components/dialogs/forward-email-dialog'
import { isAbsoluteUrl, LinkWebDialog } from '@/components/dialogs/link-web-dialog'
import { UploadFileDialog } from '@/components/dialogs/upload-file-dialog'
import { UploadDropzone } from '@/components/home/upload-dropzone'
import { trackLogUploadAudioInteraction } from '@/services/analytics-service'
import { useFileUploadStore } from '@/services/file-upload-service'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), {
    success: vi.fn(),
    error: vi.fn(),
    loading: vi.fn(() => 'loading-1'),
    dismiss: vi.fn(),
  }),
}))
vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogUploadAudioInteraction: vi.fn(),
}))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }
const STORAGE = 'http://storage.test/upload'

beforeEach(() => {
  vi.clearAllMocks()
  captureConsole()
  useUserStore.setState({ user })
  useFileUploadStore.setState({ uploads: [] })
  server.use(http.get(api('/audio/getProcessingQueue'), () => HttpResponse.json({ processingQueue: [] })))
})

/** A backend whose upload form fails for the names given. */
function uploadBackend(failing: string[] = []) {
  server.use(
    http.post(api('/pdf/get-upload-url'), async ({ request }) => {
      const { filename } = (await request.json()) as { filename: string }
      if (failing.includes(filename)) {
        return HttpResponse.json({ error_reason: 'Upload refused', error_type: 'x' }, { status: 400 })
      }
      return HttpResponse.json({ signed_upload_url: STORAGE, fields: { key: filename } })
    }),
    http.post(STORAGE, () => new HttpResponse(null, { status: 201, headers: { Location: 'http://storage.test/f' } })),
    http.post(api('/audio/convert-url'), () => HttpResponse.json({ audioConversion: { id: 'c' } })),
  )
}

const rows = () =>
  [...document.querySelectorAll<HTMLElement>('[data-upload-status]')].map((row) => [
    row.dataset.fileName,
    row.dataset.uploadStatus,
  ])

describe('link validation', () => {
  it.each([
    ['https://example.com/paper.pdf', true],
    ['ftp://files.example.com/a.pdf', true],
    ['mailto:someone@example.com', true],
    ['www.example.com', false],
    ['example.com/paper', false],
    ['', false],
  ])('%j → %s', (text, valid) => {
    expect(isAbsoluteUrl(text)).toBe(valid)
  })
})

describe('link dialog', () => {
  function converting(status = 200) {
    const sent: unknown[] = []
    server.use(
      http.post(api('/audio/convert-url'), async ({ request }) => {
        sent.push(await request.json())
        return status === 200
          ? HttpResponse.json({ audioConversion: { id: 'c9', conversionURLOriginal: 'x' } })
          : HttpResponse.json({ error_reason: 'Page unreachable', error_type: 'x' }, { status })
      }),
    )
    return sent
  }

  async function openLinkDialog() {
    const actions = userEvent.setup()
    await renderLibraryView(
      <DialogCloseProvider trigger={<button type="button">open</button>}>
        <LinkWebDialog />
      </DialogCloseProvider>,
    )
    await actions.click(screen.getByRole('button', { name: 'open' }))
    const dialog = await screen.findByRole('dialog')
    return { actions, dialog, field: within(dialog).getByRole('textbox', { name: 'URL' }) }
  }

  it('refuses a bare host name and follows every change after the first submit', async () => {
    const sent = converting()
    const { actions, dialog, field } = await openLinkDialog()
    await actions.type(field, 'www.example.com')
    await actions.click(within(dialog).getByRole('button', { name: 'Convert to audio' }))
    expect(await within(dialog).findByText('Invalid url')).toBeInTheDocument()
    await actions.clear(field)
    await actions.type(field, 'ftp://files.example.com/a.pdf')
    await waitFor(() => expect(within(dialog).queryByText('Invalid url')).toBeNull())
    expect(sent).toEqual([])
  })

  it('sends a valid link, records it, adds it to the history and closes', async () => {
    const sent = converting()
    const { actions, dialog, field } = await openLinkDialog()
    await actions.type(field, 'ftp://files.example.com/a.pdf{Enter}')
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(sent).toEqual([{ url: 'ftp://files.example.com/a.pdf' }])
    expect(toast.success).toHaveBeenCalledWith('Added ftp://files.example.com/a.pdf to your library')
    expect(trackLogUploadAudioInteraction).toHaveBeenCalledWith({
      location: 'link_dialog',
      interaction: 'link_submitted',
      url: 'ftp://files.example.com/a.pdf',
    })
    expect(JSON.parse(localStorage.getItem('sessionConversionHistoryAtom')!)).toEqual([
      { id: 'c9', conversionURLOriginal: 'x' },
    ])
    expect(dialog).not.toBeInTheDocument()
  })

  it('stays open with the link when the conversion request fails', async () => {
    converting(422)
    const { actions, field } = await openLinkDialog()
    await actions.type(field, 'https://example.com{Enter}')
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Page unreachable'))
    expect(screen.getByRole('dialog')).toBeInTheDocument()
    expect(field).toHaveValue('https://example.com')
    expect(localStorage.getItem('sessionConversionHistoryAtom')).toBeNull()
  })

  it('records a paste into the field', async () => {
    const { actions, field } = await openLinkDialog()
    await actions.click(field)
    await actions.paste('https://pasted.example/a')
    expect(trackLogUploadAudioInteraction).toHaveBeenCalledWith({
      location: 'link_dialog',
      interaction: 'link_pasted',
      url: 'https://pasted.example/a',
    })
  })
})

describe('drop zone and upload rows', () => {
  it('uploads only the accepted files, announcing them with one loading and one success toast', async () => {
    uploadBackend()
    await renderLibraryView(<UploadDropzone location="nav_side_bar_dropzone" showInProgressToast />)
    const input = document.querySelector<HTMLInputElement>('input[type=file]')!
    const pdf = new File(['%PDF'], 'paper.pdf', { type: 'application/pdf' })
    const image = new File(['png'], 'photo.png', { type: 'image/png' })
    fireEvent.change(input, { target: { files: [pdf, image] } })

    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Added 1 file to your library'))
    expect(toast.loading).toHaveBeenCalledWith('Uploading 1 file')
    expect(toast.dismiss).toHaveBeenCalledWith('loading-1')
    expect(trackLogUploadAudioInteraction).toHaveBeenCalledWith({
      location: 'nav_side_bar_dropzone',
      interaction: 'file_dropzone',
      files: [{ name: 'paper.pdf', size: 4, type: 'application/pdf', lastModified: pdf.lastModified }],
    })
    expect(useFileUploadStore.getState().uploads.map((job) => job.file.name)).toEqual(['paper.pdf'])
  })

  it('shows rows by status; a failed row offers "Try again", which adds a new row', async () => {
    uploadBackend(['bad.pdf'])
    const actions = userEvent.setup()
    await renderLibraryView(
      <DialogCloseProvider open>
        <UploadFileDialog />
      </DialogCloseProvider>,
    )
    const input = document.querySelector<HTMLInputElement>('input[data-upload-input=upload_file_dialog]')!
    const files = ['one.pdf', 'bad.pdf', 'three.docx'].map((name) => new File(['x'.repeat(1536)], name))
    fireEvent.change(input, { target: { files } })

    // No loading toast in the dialog; one error toast for the batch.
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Upload refused'))
    expect(toast.error).toHaveBeenCalledTimes(1)
    expect(toast.loading).not.toHaveBeenCalled()
    expect(rows()).toEqual([
      ['one.pdf', 'done'],
      ['bad.pdf', 'error'],
      ['three.docx', 'pending'],
    ])
    const [done, failed, pending] = screen.getAllByRole('listitem')
    expect(done).toHaveTextContent('1.50 KB - Upload Complete')
    expect(pending).toHaveTextContent('1.50 KB - Pending')
    expect(within(pending).getByText('DOCX').closest('[data-file-tint]')).toHaveAttribute('data-file-tint', '#3b82f6')
    expect(failed).toHaveTextContent('Upload error')
    expect(screen.getByText(/^After uploading, it takes minutes to convert to audio./)).toHaveTextContent(
      'After uploading, it takes minutes to convert to audio.Check the status in the Files page.',
    )

    uploadBackend()
    await actions.click(within(failed).getByRole('button', { name: 'Try again' }))
    await waitFor(() => expect(rows()).toHaveLength(4))
    await waitFor(() => expect(rows()[3]).toEqual(['bad.pdf', 'done']))
    expect(rows()[1]).toEqual(['bad.pdf', 'error'])
    const retried = useFileUploadStore.getState().uploads[3].file
    expect(retried.type).toBe('')
    expect(retried).not.toBe(files[1])
    expect(trackLogUploadAudioInteraction).toHaveBeenLastCalledWith(
      expect.objectContaining({ location: 'upload_file_dialog', interaction: 'file_dropzone' }),
    )
    await act(() => Promise.resolve())
  })
})

describe('forward-e-mail dialog', () => {
  async function openForward() {
    const actions = userEvent.setup()
    await renderLibraryView(
      <DialogCloseProvider open>
        <ForwardEmailDialog />
      </DialogCloseProvider>,
    )
    return actions
  }

  it('copies the mail-in address and says "Copied!" for a second', async () => {
    const actions = await openForward()
    const field = screen.getByRole('textbox', { name: 'Email to' })
    expect(field).toHaveValue('add@orvantide.com')
    expect(field).toHaveAttribute('readonly')
    await actions.click(screen.getByRole('button', { name: 'Copy' }))
    expect(await navigator.clipboard.readText()).toBe('add@orvantide.com')
    expect((await screen.findAllByText('Copied!')).length).toBeGreaterThan(0)
    expect(trackLogUploadAudioInteraction).toHaveBeenCalledWith({
      location: 'forward_email_dialog',
      interaction: 'forward_email_copied',
    })
    await waitFor(() => expect(screen.queryByText('Copied!')).toBeNull(), { timeout: 2000 })
  })

  it('records the copy but shows no "Copied!" when the clipboard refuses', async () => {
    const actions = await openForward()
    vi.spyOn(navigator.clipboard, 'writeText').mockRejectedValue(new Error('denied'))
    await actions.click(screen.getByRole('button', { name: 'Copy' }))
    expect(trackLogUploadAudioInteraction).toHaveBeenCalledTimes(1)
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)))
    expect(screen.queryByText('Copied!')).toBeNull()
  })
})
