import { QueryClientProvider } from '@tanstack/react-query'
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router'
import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { createStore, Provider as JotaiProvider } from 'jotai'
import { http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient, queryRetry } from '@/app/query-client'
import { ReadAlongPage } from '@/components/pages/dashboard/read-along-page'
import { AudioLoadProvider } from '@/components/providers/audio-load-provider'
import { TooltipProvider } from '@/components/ui/tooltip'
import { audioEngine } from '@/lib/audio-engine'
import { audioDurationKey, type AudioItemDTO, type ChapterDTO, type ChapterDetailsDTO } from '@/lib/audio-utils'
import { trackLogSkipToChapter } from '@/services/analytics-service'
import { useAudioPrefs, useAudioStore } from '@/stores/audio-store'
import { readalongSidebarStateAtom } from '@/stores/read-along-side-bar-atom'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { lastSound, sounds } from '@/test/fake-sound'
import { audioItem, chapter } from '@/test/player-fixtures'
import { chapterDetails, image } from '@/test/read-along-fixtures'
import { api, server } from '@/test/server'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))
vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogSkipToChapter: vi.fn(),
  trackLogStartedPlayingAudio: vi.fn(),
  trackLogStoppedPlayingAudio: vi.fn(),
}))
vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { info: vi.fn(), error: vi.fn(), success: vi.fn() }),
}))

// Reading order: c1, c2, c2a, c3.
const book = audioItem('book', [chapter('c1'), chapter('c2', [chapter('c2a')]), chapter('c3')], {
  title: 'A Long Book',
})
const [c1, c2, c3] = book.audioConversion.chapters!.children
const c2a = c2.children[0]
const other = audioItem('other', [chapter('o1')], { title: 'Another Item' })
const essay = audioItem('essay', [], { title: 'An Essay' })

const TEXT = chapterDetails([['One two three.', 'Four five.'], ['Six seven eight.']], {
  gapMs: 1000,
  images: [image('formula', 0), image('figure', 4)],
})

const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }

let console: ReturnType<typeof captureConsole>
let itemRequests: string[]

function answerItems(...items: AudioItemDTO[]) {
  server.use(
    http.get(api('/audio/:id'), ({ params }) => {
      itemRequests.push(String(params.id))
      const found = items.find((item) => item.audioConversionID === params.id)
      return found
        ? HttpResponse.json({ data: found })
        : HttpResponse.json({ error_reason: 'Audio item not found', error_type: 'not_found' }, { status: 404 })
    }),
  )
}

function answerDetails(details: ChapterDetailsDTO = TEXT) {
  server.use(http.get(api('/audio/:id/chapter/:chapterId'), () => HttpResponse.json({ chapter_detail: details })))
}

function renderPage(...entries: string[]) {
  const root = createRootRoute({ component: Outlet })
  const routes = [
    createRoute({ getParentRoute: () => root, path: '/', component: () => <p>home page</p> }),
    createRoute({ getParentRoute: () => root, path: '/readalong/$audioId/$chapterId', component: ReadAlongPage }),
    // The page without an item in its address.
    createRoute({ getParentRoute: () => root, path: '/readalong', component: ReadAlongPage }),
  ]
  const router = createRouter({
    routeTree: root.addChildren(routes),
    history: createMemoryHistory({ initialEntries: entries }),
  })
  const client = createQueryClient()
  // The one retry of a failed read, without the wait.
  client.setDefaultOptions({ queries: { retry: queryRetry, retryDelay: 0 } })
  const store = createStore()
  render(
    <QueryClientProvider client={client}>
      <AudioLoadProvider>
        <JotaiProvider store={store}>
          <TooltipProvider>
            <RouterProvider router={router} />
          </TooltipProvider>
        </JotaiProvider>
      </AudioLoadProvider>
    </QueryClientProvider>,
  )
  return { router, store, client }
}

const path = (router: ReturnType<typeof renderPage>['router']) => router.state.location.pathname

async function findText() {
  const root = await screen.findByTestId('read-along-text')
  return { root, ...within(root) }
}

/** Loads an item into the player as another page would, and lets the sound get ready. */
function playerHolds(item: AudioItemDTO, ch: ChapterDTO | null, { playing = true } = {}) {
  act(() => {
    audioEngine.load(`https://media.example/${item.audioConversionID}.mp3`, {
      autoplay: playing,
      rate: 1,
      volume: 1,
      onEnd: () => {},
    })
    useAudioStore.getState().setAudioItem(item, ch)
  })
  act(() => lastSound().finishLoading(60))
}

beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  itemRequests = []
  sounds.length = 0
  audioEngine.release()
  useAudioStore.setState({ audioItem: null, chapter: null, shuffle: false })
  useAudioPrefs.setState({ playbackRate: 1, volume: 1, fontSize: 'medium' })
  useUserStore.setState({ user: ada })
  // jsdom lays nothing out: everything watched counts as in view.
  vi.stubGlobal(
    'IntersectionObserver',
    class {
      constructor(private readonly report: IntersectionObserverCallback) {}
      observe(target: Element) {
        queueMicrotask(() =>
          this.report(
            [{ target, isIntersecting: true, intersectionRatio: 1 } as unknown as IntersectionObserverEntry],
            this as never,
          ),
        )
      }
      unobserve() {}
      disconnect() {}
    },
  )
})

afterEach(() => {
  audioEngine.release()
})

describe('route-driven load', () => {
  it('loads the address item and chapter paused, with the log lines', async () => {
    let release!: () => void
    const answered = new Promise<void>((resolve) => (release = resolve))
    server.use(
      http.get(api('/audio/:id'), async () => {
        await answered
        return HttpResponse.json({ data: book })
      }),
    )
    answerDetails()
    const { router } = renderPage('/readalong/book/c2a')

    expect(await screen.findByText('Loading...')).toBeInTheDocument()
    release()
    await waitFor(() => expect(useAudioStore.getState().chapter?.chapter_id).toBe('c2a'))
    expect(lastSound().options.autoplay).toBe(false)
    expect(lastSound().url).toBe(c2a.audio_url)
    expect(messages(console.log)).toEqual(
      expect.arrayContaining([
        'Fetching audio item from route param book',
        'Loading audio from route param book',
        'Updating route to /readalong/book/c2a',
      ]),
    )
    expect(await screen.findByRole('heading', { name: 'Chapter c2a' })).toBeInTheDocument()
    expect(path(router)).toBe('/readalong/book/c2a')
    expect(audioEngine.state.getState().playing).toBe(false)
  })

  it('loads the first chapter when the address names one the item lacks, and rewrites the address in place', async () => {
    answerItems(book)
    answerDetails()
    const { router } = renderPage('/', '/readalong/book/nope')

    await waitFor(() => expect(path(router)).toBe('/readalong/book/c1'))
    expect(useAudioStore.getState().chapter?.chapter_id).toBe('c1')
    // The rewrite replaced the entry: back leaves the page.
    act(() => router.history.back())
    await waitFor(() => expect(path(router)).toBe('/'))
  })

  it.each([
    {
      name: 'with the backend reason',
      answer: () => HttpResponse.json({ error_reason: 'Item was deleted', error_type: 'x' }, { status: 404 }),
      text: 'Item was deleted',
    },
    {
      name: 'with the fallback',
      answer: () => new HttpResponse('<html>', { headers: { 'Content-Type': 'text/html' } }),
      text: 'Error loading audio item',
    },
  ])('a failed item fetch shows a toast $name and goes to "/"', async ({ answer, text }) => {
    server.use(http.get(api('/audio/:id'), answer))
    const { router } = renderPage('/readalong/gone/c1')

    await waitFor(() => expect(path(router)).toBe('/'))
    expect(toast.error).toHaveBeenCalledWith(text)
    expect(messages(console.log)).toContain('Error loading audio item from route param')
    expect(useAudioStore.getState().audioItem).toBeNull()
  })

  it('goes to "/" when the address names no item', async () => {
    const { router } = renderPage('/readalong')
    await waitFor(() => expect(path(router)).toBe('/'))
    expect(messages(console.log)).toContain('No playing audio and no audioId in route. Navigating to /.')
  })

  it('ignores the address while the player holds an item and rewrites it to that item', async () => {
    answerDetails()
    playerHolds(other, other.audioConversion.chapters!.children[0])
    const { router } = renderPage('/readalong/book/c3')

    await waitFor(() => expect(path(router)).toBe('/readalong/other/o1'))
    expect(await screen.findByRole('heading', { name: 'Another Item' })).toBeInTheDocument()
    expect(itemRequests).toEqual([])
    expect(useAudioStore.getState().audioItem).toBe(other)
  })

  it('follows the player to its next chapter', async () => {
    answerDetails()
    playerHolds(book, c1)
    const { router } = renderPage('/readalong/book/c1')
    await screen.findByRole('heading', { name: 'Chapter c1' })

    act(() => useAudioStore.getState().setChapter(c3))
    await waitFor(() => expect(path(router)).toBe('/readalong/book/c3'))
    expect(messages(console.log)).toContain('Updating route to /readalong/book/c3')
  })

  it('loads an item without chapters once and shows that it has no text', async () => {
    answerItems(essay)
    renderPage('/readalong/essay/x')

    expect(await screen.findByTestId('no-read-along-text')).toHaveTextContent('An Essay')
    expect(useAudioStore.getState()).toMatchObject({ audioItem: essay, chapter: null })
    await act(() => new Promise((resolve) => setTimeout(resolve, 100)))
    expect(itemRequests).toEqual(['essay'])
    expect(sounds).toHaveLength(1)
  })
})

describe('text pane', () => {
  it('shows a spinner, then the headings and the words with their images', async () => {
    let release!: () => void
    const answered = new Promise<void>((resolve) => (release = resolve))
    server.use(
      http.get(api('/audio/:id/chapter/:chapterId'), async () => {
        await answered
        return HttpResponse.json({ chapter_detail: TEXT })
      }),
    )
    playerHolds(book, c2)
    renderPage('/readalong/book/c2')

    expect(await screen.findByRole('status', { name: 'Loading' })).toBeInTheDocument()
    release()
    const text = await findText()
    expect(screen.getByRole('heading', { level: 1, name: 'Chapter c2' })).toBeInTheDocument()
    expect(screen.getByRole('heading', { level: 2, name: 'A Long Book' })).toBeInTheDocument()
    expect(text.root.textContent).toBe('One two three. Four five. Six seven eight. ')
    expect(text.getAllByRole('img').map((img) => img.getAttribute('alt'))).toEqual(['Formula', 'Figure'])
  })

  it.each([
    {
      name: 'the backend reason',
      answer: () => HttpResponse.json({ error_reason: 'Chapter not converted', error_type: 'x' }, { status: 400 }),
      header: 'Chapter not converted',
    },
    {
      name: 'the fallback',
      answer: () => new HttpResponse('oops', { headers: { 'Content-Type': 'text/plain' } }),
      header: 'Failed to get chapter details.',
    },
  ])('a failed details fetch shows $name, and the rest of the page stays usable', async ({ answer, header }) => {
    server.use(http.get(api('/audio/:id/chapter/:chapterId'), answer))
    playerHolds(book, c1)
    renderPage('/readalong/book/c1')

    expect(await screen.findByRole('heading', { name: header })).toBeInTheDocument()
    await userEvent.click(screen.getByRole('button', { name: /Chapters/ }))
    expect(screen.getAllByText(/^Chapter \d$/)).toHaveLength(4)
  })

  it.each([{ playing: false }, { playing: true }])(
    'clicking a word seeks to it (playing: $playing stays)',
    async ({ playing }) => {
      answerDetails()
      playerHolds(book, c1, { playing })
      renderPage('/readalong/book/c1')
      const text = await findText()

      await userEvent.click(await text.findByText('seven'))
      expect(lastSound().pos).toBe(1.6)
      expect(lastSound().isPlaying).toBe(playing)
      await waitFor(() => expect(text.root.querySelector('[data-index][data-active]')).toHaveTextContent('seven'))
      expect(text.root.querySelector('[data-paragraph][data-active]')).toHaveAttribute('data-paragraph', '1')
    },
  )

  it('opens a figure in the preview and clears it on close', async () => {
    answerDetails()
    playerHolds(book, c1)
    renderPage('/readalong/book/c1')
    const text = await findText()

    await userEvent.click(text.getByRole('button', { name: 'Enlarge figure' }))
    const dialog = await screen.findByRole('dialog')
    expect(within(dialog).getByTestId('figure-preview')).toHaveAttribute('src', 'https://media.test/figure-4.png')
    await userEvent.keyboard('{Escape}')
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument())
  })

  it.each([
    { at: c1, next: 'Next: Chapter c2' },
    { at: c2a, next: 'Next: Chapter c3' },
    { at: c3, next: null },
    { at: chapter('gone'), next: 'Next: Chapter c1' },
  ])('after $at.chapter_id the next-chapter button offers $next', async ({ at, next }) => {
    answerDetails()
    playerHolds(book, at)
    renderPage(`/readalong/book/${at.chapter_id}`)
    await screen.findByTestId('read-along-text')

    const button = screen.queryByTestId('next-chapter')
    if (next === null) {
      expect(button).toBeNull()
      return
    }
    expect(button).toHaveTextContent(next)
    await userEvent.click(button!)
    const wanted = next.replace('Next: Chapter ', '')
    expect(useAudioStore.getState().chapter?.chapter_id).toBe(wanted)
    expect(lastSound().options.autoplay).toBe(true)
  })
})

describe('top bar and side bar', () => {
  it('sets the text size, keeping the chosen one when pressed again', async () => {
    answerDetails()
    playerHolds(book, c1)
    renderPage('/readalong/book/c1')
    const text = await screen.findByTestId('read-along-text')
    const sized = () => text.closest<HTMLElement>('[data-font-size]')!.style.fontSize

    expect(sized()).toBe('1rem')
    await userEvent.click(screen.getByRole('radio', { name: 'Large text' }))
    expect(useAudioPrefs.getState().fontSize).toBe('large')
    expect(sized()).toBe('1.125rem')
    await userEvent.click(screen.getByRole('radio', { name: 'Large text' }))
    expect(useAudioPrefs.getState().fontSize).toBe('large')
    await userEvent.click(screen.getByRole('radio', { name: 'Small text' }))
    expect(sized()).toBe('0.875rem')
  })

  it('switches and closes the panels with the two toggles', async () => {
    answerDetails()
    playerHolds(book, c1)
    const { store } = renderPage('/readalong/book/c1')
    const notes = await screen.findByRole('button', { name: 'Notes' })
    const chapters = screen.getByRole('button', { name: 'Chapters' })
    const bar = screen.getByTestId('read-along-side-bar')

    await userEvent.click(chapters)
    expect(store.get(readalongSidebarStateAtom)).toBe('chapters')
    expect(within(bar).getByRole('heading', { name: 'Chapters' })).toBeInTheDocument()
    expect(chapters).toHaveAttribute('aria-pressed', 'true')

    await userEvent.click(notes)
    expect(store.get(readalongSidebarStateAtom)).toBe('notes')
    expect(within(bar).getByRole('heading', { name: 'Notes' })).toBeInTheDocument()
    expect(chapters).toHaveAttribute('aria-pressed', 'false')

    await userEvent.click(notes)
    expect(store.get(readalongSidebarStateAtom)).toBe('closed')
    expect(bar).toHaveAttribute('data-state', 'closed')
  })

  it('goes back to "/"', async () => {
    answerDetails()
    playerHolds(book, c1)
    const { router } = renderPage('/readalong/book/c1')
    await userEvent.click(await screen.findByRole('button', { name: 'Back' }))
    await waitFor(() => expect(path(router)).toBe('/'))
  })
})

describe('chapters panel', () => {
  async function openChapters(entries = ['/readalong/book/c1']) {
    const rendered = renderPage(...entries)
    act(() => rendered.store.set(readalongSidebarStateAtom, 'chapters'))
    return within(await screen.findByTestId('read-along-side-bar'))
  }

  it('lists every chapter flat with its number, duration and title; pressing one plays it', async () => {
    answerDetails()
    localStorage.setItem(audioDurationKey(c2a.audio_url!), '754400')
    playerHolds(book, c1)
    const bar = await openChapters()

    const rows = bar.getAllByRole('button').map((button) => button.textContent)
    expect(rows).toEqual([
      'Chapter 101:00Chapter c1',
      'Chapter 201:00Chapter c2',
      'Chapter 312:34Chapter c2a',
      'Chapter 401:00Chapter c3',
    ])
    await userEvent.click(bar.getByText('Chapter c2a'))
    expect(useAudioStore.getState().chapter).toBe(c2a)
    expect(lastSound().options.autoplay).toBe(true)
    expect(trackLogSkipToChapter).toHaveBeenCalledTimes(1)
  })

  it.each([
    { name: 'nothing is loaded', load: () => {}, text: 'No audio playing' },
    { name: 'the item has no chapters', load: () => playerHolds(essay, null), text: 'No chapters' },
  ])('says so when $name', async ({ load, text }) => {
    // The address names nothing the route-driven load could fetch.
    answerItems()
    load()
    const bar = await openChapters(['/', '/readalong/essay/none'])
    expect(bar.getByText(text)).toBeInTheDocument()
  })
})
