import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { createStore } from 'jotai'
import { http, HttpResponse } from 'msw'
import type { ReactNode } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { RecentConversionBox } from '@/components/web-extension/recent-conversion-box'
import { WebExtensionRoot } from '@/components/web-extension/web-extension-root'
import type { AudioConversionDTO, AudioItemDTO } from '@/lib/audio-utils'
import { useFileUploadStore } from '@/services/file-upload-service'
import { useAudioStore } from '@/stores/audio-store'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogUploadAudioInteraction: vi.fn(),
}))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }

/** The popup at the given address, as a fresh start of the program (its own caches and atoms). */
async function renderPopup(path = '/web_extension', view: ReactNode = <WebExtensionRoot />) {
  return renderLibraryView(view, createQueryClient(), { route: '/web_extension', at: path, atoms: createStore() })
}

function conversion(id: string, original: string, ageMs = 1000): AudioConversionDTO {
  return { id, conversionURLOriginal: original, updated_at_ms: Date.now() - ageMs } as AudioConversionDTO
}

function storeHistory(history: AudioConversionDTO[]) {
  localStorage.setItem('sessionConversionHistoryAtom', JSON.stringify(history))
}

const sendButton = () => screen.getByRole('button', { name: /^(Convert to Audio|Sending|Sent|Error)$/ })

beforeEach(() => {
  captureConsole()
  useUserStore.setState({ user })
  useFileUploadStore.setState({ uploads: [] })
  useAudioStore.setState({ audioItem: null, chapter: null })
  server.use(
    http.get(api('/audio/getProcessingQueue'), () => HttpResponse.json({ processingQueue: [] })),
    http.get(api('/audio/'), () => HttpResponse.json({ data: [] })),
    http.get(api('/user/profile'), () => HttpResponse.json({ data: {} })),
  )
})

afterEach(() => {
  vi.useRealTimers()
})

describe('sign-in', () => {
  it('shows the compact sign-in to a signed-out user', async () => {
    useUserStore.setState({ user: null })
    await renderPopup()
    expect(await screen.findByText('Create here')).toBeInTheDocument()
    expect(screen.queryByRole('tab')).not.toBeInTheDocument()
  })
})

describe('add URL tab', () => {
  it('fills the field from every new contentURL, replacing what was typed', async () => {
    const { router } = await renderPopup('/web_extension?contentURL=https%3A%2F%2Fexample.com%2Fa')
    const field = screen.getByRole('textbox', { name: 'URL' })
    await waitFor(() => expect(field).toHaveValue('https://example.com/a'))
    await userEvent.clear(field)
    await userEvent.type(field, 'typed')
    await act(() => router.navigate({ to: '/web_extension', search: { contentURL: 'https://example.com/b' } }))
    await waitFor(() => expect(field).toHaveValue('https://example.com/b'))
  })

  it('sends nothing for an empty field', async () => {
    const sent = vi.fn()
    server.use(http.post(api('/audio/convert-url'), sent))
    await renderPopup()
    await userEvent.click(sendButton())
    expect(sendButton()).toHaveTextContent('Convert to Audio')
    expect(sent).not.toHaveBeenCalled()
  })

  it.each([
    ['success', 'Sent', () => HttpResponse.json({ audioConversion: conversion('c9', 'x') })],
    ['failure', 'Error', () => HttpResponse.json({ error_reason: 'No', error_type: 'x' }, { status: 400 })],
  ])('after %s shows "%s" for 2,000 ms, then returns to idle', async (_case, label, answer) => {
    let release = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    const bodies: unknown[] = []
    server.use(
      http.post(api('/audio/convert-url'), async ({ request }) => {
        bodies.push(await request.json())
        await held
        return answer()
      }),
    )
    await renderPopup()
    // Sent unvalidated, as typed.
    fireEvent.change(screen.getByRole('textbox', { name: 'URL' }), { target: { value: 'not checked' } })
    fireEvent.click(sendButton())
    await waitFor(() => expect(sendButton()).toHaveTextContent('Sending'))
    expect(sendButton()).toBeDisabled()

    vi.useFakeTimers({ shouldAdvanceTime: true })
    release()
    await waitFor(() => expect(sendButton()).toHaveTextContent(label))
    expect(sendButton()).toBeDisabled()
    act(() => vi.advanceTimersByTime(1_900))
    expect(sendButton()).toHaveTextContent(label)
    act(() => vi.advanceTimersByTime(100))
    expect(sendButton()).toHaveTextContent('Convert to Audio')
    expect(sendButton()).toBeEnabled()
    expect(bodies).toEqual([{ url: 'not checked' }])
  })

  it('adds a successful conversion to the history', async () => {
    server.use(
      http.post(api('/audio/convert-url'), () =>
        HttpResponse.json({ audioConversion: conversion('c9', 'https://example.com/page') }),
      ),
    )
    await renderPopup('/web_extension?contentURL=https%3A%2F%2Fexample.com%2Fpage')
    await userEvent.click(sendButton())
    await screen.findByRole('button', { name: 'Sent' })
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }))
    expect(await screen.findByRole('link', { name: 'https://example.com/page' })).toHaveAttribute(
      'href',
      '/readalong/c9/',
    )
  })
})

describe('tabs', () => {
  it('remembers the chosen tab across openings', async () => {
    const first = await renderPopup()
    expect(screen.getByRole('tab', { name: 'Add URL' })).toHaveAttribute('aria-selected', 'true')
    await userEvent.click(screen.getByRole('tab', { name: 'Add file' }))
    expect(localStorage.getItem('extensionTabNav')).toBe('"addFile"')
    first.unmount()

    await renderPopup()
    await waitFor(() => expect(screen.getByRole('tab', { name: 'Add file' })).toHaveAttribute('aria-selected', 'true'))
    expect(screen.getByRole('button', { name: 'Upload' })).toBeInTheDocument()
  })

  it('sends dropped files from the add-file tab and then lists them', async () => {
    localStorage.setItem('extensionTabNav', '"addFile"')
    let release = () => {}
    const held = new Promise<void>((resolve) => (release = resolve))
    server.use(
      http.post(api('/pdf/get-upload-url'), async () => {
        await held
        return HttpResponse.json({ signed_upload_url: 'http://storage.test/up', fields: { key: 'k' } })
      }),
      http.post(
        'http://storage.test/up',
        () => new HttpResponse(null, { status: 201, headers: { Location: 'http://storage.test/f' } }),
      ),
      http.post(api('/audio/convert-url'), () =>
        HttpResponse.json({ audioConversion: conversion('c1', 'http://storage.test/f') }),
      ),
    )
    await renderPopup()
    const file = new File(['%PDF'], 'paper.pdf', { type: 'application/pdf' })
    fireEvent.drop(await screen.findByRole('button', { name: 'Upload' }), { dataTransfer: { files: [file] } })
    await waitFor(() => expect(sendButton()).toHaveTextContent('Sending'))
    release()
    await waitFor(() => expect(document.querySelector('[data-upload-status="done"]')).not.toBeNull())
    await waitFor(() => expect(sendButton()).toHaveTextContent('Convert to Audio'))
    expect(screen.queryByRole('button', { name: 'Upload' })).not.toBeInTheDocument()
  })
})

describe('tip and settings', () => {
  it('keeps the tip dismissed across openings until the user logs out', async () => {
    storeHistory([conversion('c1', 'https://example.com/x')])
    const first = await renderPopup()
    await userEvent.click(screen.getByRole('button', { name: 'Close tip' }))
    expect(screen.queryByText('You can save new URLs with')).not.toBeInTheDocument()
    first.unmount()

    await renderPopup()
    await waitFor(() => expect(screen.queryByText('Tip')).not.toBeInTheDocument())
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }))
    await userEvent.click(screen.getByRole('button', { name: 'Log out' }))
    expect(useUserStore.getState().user).toBeNull()
    expect(localStorage.getItem('hideExtensionTipAtom')).toBe('false')
    expect(localStorage.getItem('sessionConversionHistoryAtom')).toBe('[]')
  })

  it('lists the history oldest first with its labels, or says there is none', async () => {
    storeHistory([
      conversion('c1', 'https://files.example.com/a/My%20Paper.pdf'),
      conversion('c2', 'https://example.com/blog/post'),
    ])
    server.use(http.get(api('/user/profile'), () => HttpResponse.json({ data: { first_name: 'Ada' } })))
    const first = await renderPopup()
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }))
    expect(await screen.findByText('Ada')).toBeInTheDocument()
    const links = within(screen.getByRole('list', { name: 'History' })).getAllByRole('link')
    expect(links.map((link) => [link.textContent, link.getAttribute('href')])).toEqual([
      ['My%20Paper.pdf', '/readalong/c1/'],
      ['https://example.com/blog/post', '/readalong/c2/'],
    ])
    await userEvent.click(screen.getByRole('button', { name: 'Back' }))
    expect(screen.getByRole('tab', { name: 'Add URL' })).toBeInTheDocument()
    first.unmount()

    localStorage.removeItem('sessionConversionHistoryAtom')
    server.use(http.get(api('/user/profile'), () => HttpResponse.json({ data: {} })))
    await renderPopup()
    await userEvent.click(screen.getByRole('button', { name: 'Settings' }))
    expect(screen.getByText('No history yet')).toBeInTheDocument()
    expect(screen.getByTestId('extension-user')).toHaveTextContent('ada@example.com')
  })
})

describe('recent conversion box', () => {
  const libraryItem = {
    audioConversionID: 'c1',
    title: '',
    cover_img: '',
    audioConversion: { chapters: { children: [{ chapter_id: 'ch1', children: [] }] } },
  } as unknown as AudioItemDTO

  function backend(status: string, items: AudioItemDTO[] = [libraryItem]) {
    server.use(
      http.get(api('/audio/getProcessingQueue'), () =>
        HttpResponse.json({ processingQueue: [{ id: 'c1', status, title: 'Queued title' }] }),
      ),
      http.get(api('/audio/'), () => HttpResponse.json({ data: items })),
    )
  }

  it('announces a just-made conversion for 5,000 ms and waits for it to complete', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    storeHistory([conversion('c1', 'https://example.com/x', 30_000)])
    backend('completedExtraction')
    await renderPopup('/web_extension', <RecentConversionBox />)
    expect(await screen.findByText('Upload successful')).toBeInTheDocument()
    expect(await screen.findByRole('button', { name: 'Generating Audio' })).toBeDisabled()
    expect(screen.getByText('Queued title')).toBeInTheDocument()
    expect(screen.getByTestId('cover-spinner')).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Play' })).toBeDisabled()
    act(() => vi.advanceTimersByTime(5_000))
    expect(screen.queryByText('Upload successful')).not.toBeInTheDocument()
  })

  it('plays or opens the finished item', async () => {
    storeHistory([conversion('c1', 'https://example.com/x', 600_000)])
    backend('complete')
    const { loadAudio, router } = await renderPopup('/web_extension', <RecentConversionBox />)
    const open = await screen.findByRole('button', { name: 'or listen in webapp' })
    await waitFor(() => expect(open).toBeEnabled())
    expect(screen.queryByText('Upload successful')).not.toBeInTheDocument()
    expect(screen.queryByTestId('cover-spinner')).not.toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: 'Play' }))
    expect(loadAudio).toHaveBeenCalledWith(libraryItem)
    await userEvent.click(open)
    await waitFor(() => expect(router.state.location.pathname).toBe('/readalong/c1/ch1'))
  })

  it.each([
    ['its conversion failed', [conversion('c1', 'https://example.com/x')], 'Error'],
    ['the latest conversion is over an hour old', [conversion('c1', 'https://example.com/x', 3_700_000)], 'complete'],
  ])('is not shown when %s', async (_case, history, status) => {
    storeHistory(history)
    backend(status)
    const { container } = await renderPopup('/web_extension', <RecentConversionBox />)
    await act(async () => {})
    await waitFor(() => expect(container).toBeEmptyDOMElement())
  })
})
