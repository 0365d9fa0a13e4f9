import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router'
import { act, render, screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { useContext } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { AudioLoadProvider, useLoadAudioAndNavigate } from '@/components/providers/audio-load-provider'
import { AudioLoadContext, type AudioLoadContextValue } from '@/hooks/audio-load-hook'
import { audioEngine } from '@/lib/audio-engine'
import type { AudioItemDTO, ChapterDTO } from '@/lib/audio-utils'
import { trackLogStartedPlayingAudio, trackLogStoppedPlayingAudio } from '@/services/analytics-service'
import { getUserProfileReq, listAudioItemsReq } from '@/services/api-service'
import { useAudioPrefs, useAudioStore } from '@/stores/audio-store'
import { useUserStore } from '@/stores/user-store'
import { audioItem, chapter } from '@/test/player-fixtures'
import { captureConsole, messages } from '@/test/console'
import { lastSound, sounds } from '@/test/fake-sound'
import { api, server } from '@/test/server'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))
vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogStartedPlayingAudio: vi.fn(),
  trackLogStoppedPlayingAudio: vi.fn(),
}))

// Reading order: c1, c2, c2a, c3.
const book = audioItem('book', [chapter('c1'), chapter('c2', [chapter('c2a')]), chapter('c3')])
const [c1, c2, c3] = book.audioConversion.chapters!.children
const c2a = c2.children[0]
const essay = audioItem('essay', [], { title: null })

let player: AudioLoadContextValue
let console: ReturnType<typeof captureConsole>

function Probe() {
  player = useContext(AudioLoadContext)
  return null
}

function renderProvider() {
  return render(
    <AudioLoadProvider>
      <Probe />
    </AudioLoadProvider>,
  )
}

function load(item: AudioItemDTO, ch?: ChapterDTO | null, options?: { autoplay?: boolean }) {
  act(() => player.loadAudio(item, ch, options))
}

/** The loaded sound becomes ready (and starts, with autoplay). */
function ready(duration = 60) {
  act(() => lastSound().finishLoading(duration))
}

beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  sounds.length = 0
  audioEngine.release()
  useAudioStore.setState({ audioItem: null, chapter: null, shuffle: false })
  useAudioPrefs.setState({ playbackRate: 1, volume: 1, fontSize: 'medium' })
})

afterEach(() => {
  vi.useRealTimers()
})

describe('loadAudio', () => {
  it.each([
    {
      name: 'chapter-based item alone plays its first chapter',
      item: book,
      ch: undefined,
      url: c1.audio_url,
      stored: 'c1',
    },
    { name: 'a nested chapter', item: book, ch: c2a, url: c2a.audio_url, stored: 'c2a' },
    {
      name: 'a preview chapter plays its preview',
      item: audioItem('pre', [chapter('p1', [], { audio_url: null })]),
      ch: undefined,
      url: 'https://media.example/p1-preview.mp3',
      stored: 'p1',
    },
    { name: 'an item without chapters', item: essay, ch: undefined, url: essay.audioConversion.audioURL, stored: null },
  ])('$name', ({ item, ch, url, stored }) => {
    renderProvider()
    load(item, ch)
    expect(lastSound().url).toBe(url)
    expect(lastSound().options.autoplay).toBe(true)
    expect(useAudioStore.getState().audioItem).toBe(item)
    expect(useAudioStore.getState().chapter?.chapter_id ?? null).toBe(stored)
  })

  it.each([
    { playbackRate: 1.5, volume: 0, rate: 1.5, level: 0 },
    { playbackRate: 40, volume: 3, rate: 16, level: 1 },
    { playbackRate: 0.001, volume: -1, rate: 0.01, level: 0 },
  ])(
    'starts at the stored speed $playbackRate and volume $volume, limited',
    ({ playbackRate, volume, rate, level }) => {
      useAudioPrefs.setState({ playbackRate, volume })
      renderProvider()
      load(book)
      expect(lastSound().options).toMatchObject({ rate, volume: level })
    },
  )

  it('can load paused', () => {
    renderProvider()
    load(book, c1, { autoplay: false })
    ready()
    expect(audioEngine.state.getState().playing).toBe(false)
  })

  it('a broken item empties the store and silences what played before', () => {
    renderProvider()
    load(book)
    ready()
    const broken = { ...book, audioConversion: undefined } as unknown as AudioItemDTO
    load(broken)
    expect(messages(console.error)).toContain('Error while loading audio')
    expect(useAudioStore.getState()).toMatchObject({ audioItem: null, chapter: null })
    expect(audioEngine.loaded).toBe(false)
    expect(sounds[0].isPlaying).toBe(false)
  })

  it('releaseAudio stops and unloads, leaving nothing loaded', () => {
    renderProvider()
    load(book)
    ready()
    act(() => player.releaseAudio())
    expect(lastSound().unloaded).toBe(true)
    expect(useAudioStore.getState().audioItem).toBeNull()
    act(() => audioEngine.toggle())
    expect(lastSound().isPlaying).toBe(false)
  })
})

describe('signing out', () => {
  const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }
  const answer = (status: number) => () => HttpResponse.json({ error_reason: 'No', error_type: 'x' }, { status })

  interface Cause {
    name: string
    run: () => Promise<unknown>
    answered?: [path: string, status: number]
  }

  // Whatever ends the session, nothing of the user who left stays playable.
  it.each<Cause>([
    { name: 'a 401 answer to any request', run: () => getUserProfileReq(ada.token), answered: ['/user/profile', 401] },
    { name: 'a 404 answer to the library list', run: () => listAudioItemsReq(ada.token), answered: ['/audio/', 404] },
    { name: 'the store being cleared', run: async () => useUserStore.getState().logout() },
  ])('after $name the sound stops and is released, the store emptied', async ({ run, answered }) => {
    if (answered) server.use(http.get(api(answered[0]), answer(answered[1])))
    useUserStore.setState({ user: ada })
    renderProvider()
    load(book, c2)
    ready()

    await act(async () => {
      await run().catch(() => {})
    })

    expect(useUserStore.getState().user).toBeNull()
    expect(lastSound()).toMatchObject({ isPlaying: false, unloaded: true })
    expect(audioEngine.loaded).toBe(false)
    expect(useAudioStore.getState()).toMatchObject({ audioItem: null, chapter: null })
  })

  it('a failed request that keeps the user signed in leaves the sound playing', async () => {
    server.use(http.get(api('/user/profile'), answer(500)))
    useUserStore.setState({ user: ada })
    renderProvider()
    load(book, c2)
    ready()

    await act(async () => {
      await getUserProfileReq(ada.token).catch(() => {})
    })

    expect(lastSound()).toMatchObject({ isPlaying: true, unloaded: false })
    expect(useAudioStore.getState().audioItem).toBe(book)
  })
})

describe('end of a chapter', () => {
  it.each([
    { name: 'continues in reading order into a sub-chapter', at: c2, next: 'c2a' },
    { name: 'leaves a sub-chapter for the next top-level chapter', at: c2a, next: 'c3' },
    { name: 'starts at the first entry when the chapter is not found', at: chapter('gone'), next: 'c1' },
  ])('$name', ({ at, next }) => {
    renderProvider()
    load(book, c1)
    ready()
    act(() => useAudioStore.getState().setChapter(at))
    act(() => lastSound().end())
    expect(useAudioStore.getState().chapter?.chapter_id).toBe(next)
    expect(useAudioStore.getState().audioItem).toBe(book)
    expect(lastSound().url).toBe(`https://media.example/${next}.mp3`)
    expect(lastSound().options.autoplay).toBe(true)
    expect(messages(console.log)).toEqual(expect.arrayContaining(['Audio ended', 'Finished playing Item book']))
  })

  it('the next chapter plays its preview when it has no full audio', () => {
    const item = audioItem('pv', [chapter('a'), chapter('b', [], { audio_url: null })])
    useAudioPrefs.setState({ playbackRate: 1.25, volume: 0.4 })
    renderProvider()
    load(item)
    ready()
    act(() => lastSound().end())
    expect(lastSound().url).toBe('https://media.example/b-preview.mp3')
    expect(lastSound().options).toEqual({ autoplay: true, rate: 1.25, volume: 0.4 })
  })

  it('stops after the last chapter, keeping item and chapter', () => {
    renderProvider()
    load(book, c3)
    ready()
    act(() => lastSound().end())
    expect(sounds).toHaveLength(1)
    expect(useAudioStore.getState()).toMatchObject({ audioItem: book, chapter: c3 })
    expect(messages(console.log)).toContain('Last chapter, not playing next chapter')
  })

  it('stops for an item without chapters', () => {
    renderProvider()
    load(essay)
    ready()
    act(() => lastSound().end())
    expect(sounds).toHaveLength(1)
    expect(messages(console.log)).toEqual(
      expect.arrayContaining(['Finished playing Untitled', 'No chapter selected, not playing next chapter']),
    )
  })

  it('does nothing more while looping', () => {
    renderProvider()
    load(book, c1)
    ready()
    act(() => audioEngine.loop(true))
    act(() => lastSound().end())
    expect(sounds).toHaveLength(1)
    expect(messages(console.log)).not.toContain('Finished playing Item book')
  })

  it('with shuffle picks a random entry of the whole list', () => {
    vi.spyOn(Math, 'random').mockReturnValue(0.5) // index 2 of 4: c2a
    renderProvider()
    load(book, c3)
    ready()
    act(() => useAudioStore.getState().setShuffle(true))
    act(() => lastSound().end())
    expect(useAudioStore.getState().chapter?.chapter_id).toBe('c2a')
  })
})

describe('play periods', () => {
  const started = vi.mocked(trackLogStartedPlayingAudio)
  const stopped = vi.mocked(trackLogStoppedPlayingAudio)

  it('10 s at speed 2 gives 10 and 20 seconds, with matching ids', () => {
    vi.useFakeTimers({ now: 1_000_000, toFake: ['Date'] })
    useAudioPrefs.setState({ playbackRate: 2 })
    renderProvider()
    load(book, c2)
    act(() => lastSound().seek(3))
    ready(95)
    expect(started).toHaveBeenCalledTimes(1)
    const opened = started.mock.calls[0][0]
    expect(opened).toEqual({
      audio_item_id: 'book',
      chapter_id: 'c2',
      chapter_title: 'Chapter c2',
      listen_session_id: expect.stringMatching(/^[0-9a-f-]{36}$/),
      playback_rate: 2,
      audio_duration: 95,
      starting_position: 3,
    })
    vi.setSystemTime(1_010_000)
    act(() => audioEngine.pause())
    expect(stopped).toHaveBeenCalledWith({
      audio_item_id: 'book',
      chapter_id: 'c2',
      listen_session_id: opened.listen_session_id,
      playback_rate: 2,
      real_world_duration_sec: 10,
      rate_modified_duration_sec: 20,
    })
  })

  it('a speed change while playing closes one period and opens the next; seeking keeps it', () => {
    renderProvider()
    load(essay)
    ready()
    act(() => audioEngine.seek(30))
    expect(stopped).not.toHaveBeenCalled()
    act(() => audioEngine.setRate(1.5))
    expect(stopped).toHaveBeenCalledTimes(1)
    expect(stopped.mock.calls[0][0]).toMatchObject({ playback_rate: 1 })
    expect(started).toHaveBeenCalledTimes(2)
    expect(started.mock.calls[1][0]).toMatchObject({ playback_rate: 1.5, starting_position: 30 })
    expect(started.mock.calls[1][0]).not.toHaveProperty('chapter_id')
    expect(started.mock.calls[1][0].listen_session_id).not.toBe(started.mock.calls[0][0].listen_session_id)
  })

  it('pause and play again give two event pairs; a chapter change closes with the old chapter', () => {
    renderProvider()
    load(book, c1)
    ready()
    act(() => audioEngine.pause())
    act(() => audioEngine.play())
    act(() => lastSound().end()) // next chapter loads and starts
    ready()
    expect(started.mock.calls.map(([p]) => p.chapter_id)).toEqual(['c1', 'c1', 'c2'])
    expect(stopped.mock.calls.map(([p]) => p.chapter_id)).toEqual(['c1', 'c1'])
  })

  it('playing with no item logs and opens nothing', () => {
    renderProvider()
    audioEngine.load('stray.mp3', { autoplay: true, rate: 1, volume: 1, onEnd: () => {} })
    ready()
    expect(messages(console.error)).toContain('No audio item found, cannot start play time session')
    expect(started).not.toHaveBeenCalled()
  })
})

describe('useLoadAudioAndNavigate', () => {
  function renderWithRouter() {
    let open!: ReturnType<typeof useLoadAudioAndNavigate>
    function Root() {
      open = useLoadAudioAndNavigate()
      return <Outlet />
    }
    const root = createRootRoute({ component: Root })
    const readAlong = createRoute({
      getParentRoute: () => root,
      path: '/readalong/$audioId/$chapterId',
      component: () => <p>read along</p>,
    })
    const home = createRoute({ getParentRoute: () => root, path: '/', component: () => <p>home</p> })
    const router = createRouter({
      routeTree: root.addChildren([home, readAlong]),
      history: createMemoryHistory({ initialEntries: ['/'] }),
    })
    render(
      <AudioLoadProvider>
        <Probe />
        <RouterProvider router={router} />
      </AudioLoadProvider>,
    )
    return { router, open: () => open }
  }

  it('loads a new item at its first chapter and opens its read-along page', async () => {
    const { router, open } = renderWithRouter()
    await screen.findByText('home')
    act(() => open()(book))
    await waitFor(() => expect(router.state.location.pathname).toBe('/readalong/book/c1'))
    expect(lastSound().url).toBe(c1.audio_url)
  })

  it('does not reload the item already loaded', async () => {
    const { router, open } = renderWithRouter()
    await screen.findByText('home')
    load(book, c2)
    ready()
    act(() => open()({ ...book }, c3))
    await waitFor(() => expect(router.state.location.pathname).toBe('/readalong/book/c3'))
    expect(sounds).toHaveLength(1)
    expect(audioEngine.state.getState().playing).toBe(true)
  })
})
