import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router'
import { QueryClientProvider } from '@tanstack/react-query'
import { act, fireEvent, render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { toast } from 'sonner'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { PlayBar } from '@/components/audio/play-bar'
import { visiblyApart } from '@/components/audio/seek-bar'
import { handlePlayerShortcut } from '@/components/audio/player-shortcuts'
import { AudioLoadProvider } from '@/components/providers/audio-load-provider'
import { TooltipProvider } from '@/components/ui/tooltip'
import { audioEngine } from '@/lib/audio-engine'
import { audioDurationKey, type AudioItemDTO, type ChapterDTO } from '@/lib/audio-utils'
import {
  trackLogPlaybackControlsInteraction,
  trackLogSetPlaybackSpeed,
  trackLogSetVolume,
} from '@/services/analytics-service'
import { useAudioPrefs, useAudioStore } from '@/stores/audio-store'
import { setSleepTimer } from '@/stores/sleep-timer-store'
import { audioItem, chapter } from '@/test/player-fixtures'
import { captureConsole } from '@/test/console'
import { lastSound, sounds } from '@/test/fake-sound'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))
vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogPlaybackControlsInteraction: vi.fn(),
  trackLogSetPlaybackSpeed: vi.fn(),
  trackLogSetVolume: vi.fn(),
  trackLogStartedPlayingAudio: vi.fn(),
  trackLogStoppedPlayingAudio: vi.fn(),
}))
vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { info: vi.fn(), error: vi.fn(), success: vi.fn() }),
}))

const book = audioItem('book', [chapter('c1'), chapter('c2', [chapter('c2a')])], { title: 'A Long Book' })
const [c1, c2] = book.audioConversion.chapters!.children
const c2a = c2.children[0]
const interactions = () => vi.mocked(trackLogPlaybackControlsInteraction).mock.calls.map(([i]) => i)

async function renderBar() {
  const root = createRootRoute({
    component: () => (
      <>
        <Outlet />
        <PlayBar />
        <input aria-label="Search" />
        <textarea aria-label="Note body" />
        <select aria-label="Voice">
          <option>Amy</option>
        </select>
        <div contentEditable suppressContentEditableWarning aria-label="Editor">
          text
        </div>
      </>
    ),
  })
  const home = createRoute({ getParentRoute: () => root, path: '/', component: () => null })
  const router = createRouter({
    routeTree: root.addChildren([home]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  })
  render(
    <QueryClientProvider client={createQueryClient()}>
      <AudioLoadProvider>
        <TooltipProvider>
          <RouterProvider router={router} />
        </TooltipProvider>
      </AudioLoadProvider>
    </QueryClientProvider>,
  )
  await screen.findByRole('contentinfo')
  return router
}

/** Loads through the store and engine as loadAudio does, and lets the sound start. */
function playing(item: AudioItemDTO, ch: ChapterDTO | null, duration = 60) {
  act(() => {
    audioEngine.load(ch?.audio_url ?? item.audioConversion.audioURL, {
      autoplay: true,
      rate: 1,
      volume: 1,
      onEnd: () => {},
    })
    useAudioStore.getState().setAudioItem(item, ch)
  })
  act(() => lastSound().finishLoading(duration))
}

function press(key: string, init: KeyboardEventInit = {}, target: Element = document.body) {
  act(() => {
    fireEvent.keyDown(target, { key, ...init })
  })
}

beforeEach(() => {
  vi.clearAllMocks()
  captureConsole()
  sounds.length = 0
  audioEngine.release()
  useAudioStore.setState({ audioItem: null, chapter: null, shuffle: false })
  useAudioPrefs.setState({ playbackRate: 1, volume: 1, fontSize: 'medium' })
})

afterEach(() => {
  vi.unstubAllGlobals()
})

describe('with nothing loaded', () => {
  it('invites an upload, links home, and Space records "play" only', async () => {
    await renderBar()
    const title = await screen.findByText('Start by uploading a file')
    expect(title.closest('a')).toHaveAttribute('href', '/')
    press(' ')
    expect(interactions()).toEqual(['play'])
    expect(audioEngine.loaded).toBe(false)
  })

  it.each([
    { button: 'Previous Chapter', event: 'skip_back' },
    { button: 'Next Chapter', event: 'skip_forward' },
  ])('$button records $event and says "No audio loaded"', async ({ button, event }) => {
    await renderBar()
    await userEvent.click(await screen.findByRole('button', { name: button }))
    expect(interactions()).toEqual([event])
    expect(toast.info).toHaveBeenCalledWith('No audio loaded')
  })

  it('an item without chapters also has no chapters to skip', async () => {
    await renderBar()
    playing(audioItem('essay'), null)
    await userEvent.click(await screen.findByRole('button', { name: 'Next Chapter' }))
    expect(toast.info).toHaveBeenCalledWith('No audio loaded')
  })
})

describe('with a chapter loaded', () => {
  it('shows title and chapter and links to the read-along page', async () => {
    await renderBar()
    playing(book, c2a)
    const title = await screen.findByText('A Long Book')
    expect(screen.getByText('Chapter c2a')).toBeInTheDocument()
    expect(title.closest('a')).toHaveAttribute('href', '/readalong/book/c2a')
  })

  it.each([
    { name: 'previous on the first chapter', at: c1, button: 'Previous Chapter', toast: 'No previous chapter' },
    { name: 'next on the last chapter', at: c2a, button: 'Next Chapter', toast: 'No next chapter' },
  ])('$name refuses and still records', async ({ at, button, toast: text }) => {
    await renderBar()
    playing(book, at)
    await userEvent.click(await screen.findByRole('button', { name: button }))
    expect(toast.info).toHaveBeenCalledWith(text)
    expect(interactions()).toHaveLength(1)
    expect(sounds).toHaveLength(1)
  })

  it.each([
    { name: 'next goes into the sub-chapter', at: c2, button: 'Next Chapter', loads: 'c2a' },
    { name: 'previous leaves the sub-chapter', at: c2a, button: 'Previous Chapter', loads: 'c2' },
    {
      name: 'next from a chapter not in the item starts at the first entry',
      at: chapter('gone'),
      button: 'Next Chapter',
      loads: 'c1',
    },
    {
      name: 'previous from a chapter not in the item loads the item',
      at: chapter('gone'),
      button: 'Previous Chapter',
      loads: 'c1',
    },
  ])('$name', async ({ at, button, loads }) => {
    await renderBar()
    playing(book, at)
    await userEvent.click(await screen.findByRole('button', { name: button }))
    expect(useAudioStore.getState().chapter?.chapter_id).toBe(loads)
    expect(lastSound().url).toBe(`https://media.example/${loads}.mp3`)
    expect(lastSound().options.autoplay).toBe(true)
  })

  it('the play button and Space record the state before toggling', async () => {
    await renderBar()
    playing(book, c1)
    press(' ')
    expect(audioEngine.state.getState().playing).toBe(false)
    await userEvent.click(screen.getByTestId('play-pause'))
    expect(audioEngine.state.getState().playing).toBe(true)
    expect(interactions()).toEqual(['pause', 'play'])
  })

  it('remembers the real duration of the loaded chapter', async () => {
    await renderBar()
    playing(book, c2, 123.4567)
    expect(localStorage.getItem(audioDurationKey(c2.audio_url!))).toBe('123457')
    expect(await screen.findByText('02:03')).toBeInTheDocument()
  })
})

describe('the seek bar', () => {
  // A 460-pixel track.
  it.each([
    { name: 'another whole second for the label', a: 1.95, b: 2.01, duration: 3600, moved: true },
    { name: 'under half a pixel on a long chapter', a: 1.2, b: 1.5, duration: 600, moved: false },
    { name: 'half a pixel or more on a long chapter', a: 1.2, b: 1.9, duration: 600, moved: true },
    { name: 'under half a pixel on a short chapter', a: 1.2, b: 1.21, duration: 10, moved: false },
    { name: 'half a pixel or more on a short chapter', a: 1.2, b: 1.22, duration: 10, moved: true },
    { name: 'any change while the length is unknown', a: 1.2, b: 1.21, duration: 0, moved: true },
  ])('redraws for $name: $moved', ({ a, b, duration, moved }) => {
    expect(visiblyApart(a, b, duration, 460)).toBe(moved)
    expect(visiblyApart(b, a, duration, 460)).toBe(moved)
  })

  it('follows the sound: the label by whole seconds, the exact position on the slider', async () => {
    await renderBar()
    playing(book, c1)
    const bar = screen.getByTestId('seek-bar')
    await act(async () => {
      lastSound().seek(42.25)
      await new Promise((resolve) => requestAnimationFrame(resolve))
    })
    await vi.waitFor(() => expect(bar).toHaveAttribute('data-position', '42.25'))
    expect(screen.getByTestId('seek-position')).toHaveTextContent('00:42')
  })
})

describe('keyboard shortcuts', () => {
  it('Left and Right move five seconds; Left near the start keeps the position', async () => {
    await renderBar()
    playing(book, c1)
    act(() => audioEngine.seek(3))
    press('ArrowLeft')
    expect(audioEngine.getPosition()).toBe(3)
    press('ArrowRight')
    press('ArrowRight')
    expect(audioEngine.getPosition()).toBe(13)
    press('ArrowLeft')
    expect(audioEngine.getPosition()).toBe(8)
  })

  it('volume 0.35 and seven Up presses reach 1 with seven events; Down lowers it', async () => {
    await renderBar()
    useAudioPrefs.setState({ volume: 0.35 })
    for (let i = 0; i < 7; i++) press('ArrowUp', { repeat: i > 0 })
    expect(useAudioPrefs.getState().volume).toBe(1)
    expect(trackLogSetVolume).toHaveBeenCalledTimes(7)
    press('ArrowUp')
    expect(useAudioPrefs.getState().volume).toBe(1)
    press('ArrowDown')
    expect(useAudioPrefs.getState().volume).toBeCloseTo(0.9)
  })

  it.each([
    { name: 'a text input', focus: 'Search' },
    { name: 'a text area', focus: 'Note body' },
    { name: 'a selection list', focus: 'Voice' },
    { name: 'an editable element', focus: 'Editor' },
  ])('do nothing while the focus is in $name', async ({ focus }) => {
    await renderBar()
    playing(book, c1)
    const field = screen.getByLabelText(focus)
    field.focus()
    for (const key of [' ', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown']) press(key, {}, field)
    expect(audioEngine.state.getState().playing).toBe(true)
    expect(audioEngine.getPosition()).toBe(0)
    expect(useAudioPrefs.getState().volume).toBe(1)
    expect(interactions()).toEqual([])
  })

  it.each(['ctrlKey', 'altKey', 'shiftKey', 'metaKey'])('do nothing with %s held', async (modifier) => {
    await renderBar()
    playing(book, c1)
    press(' ', { [modifier]: true })
    press('ArrowDown', { [modifier]: true })
    expect(audioEngine.state.getState().playing).toBe(true)
    expect(useAudioPrefs.getState().volume).toBe(1)
  })

  it('leave the key its normal effect', async () => {
    const event = new KeyboardEvent('keydown', { key: 'ArrowDown', cancelable: true })
    handlePlayerShortcut(event)
    expect(event.defaultPrevented).toBe(false)
  })
})

describe('speed menu', () => {
  async function openSpeedMenu() {
    await renderBar()
    await userEvent.click(await screen.findByTestId('speed-button'))
    return screen.findByRole('dialog')
  }
  const pressedPresets = (menu: HTMLElement) =>
    within(menu)
      .getAllByRole('button')
      .filter((b) => b.getAttribute('aria-pressed') === 'true')
      .map((b) => b.textContent)

  it('speed exactly 1 reads "1.0" and 1.00x with the 1.0 preset pressed', async () => {
    const menu = await openSpeedMenu()
    expect(screen.getByTestId('speed-button')).toHaveTextContent('1.0')
    expect(within(menu).getByTestId('speed-header')).toHaveTextContent('1.00x')
    expect(pressedPresets(menu)).toEqual(['1.0'])
  })

  it('"+" from 1 gives 1.05 everywhere and no preset pressed', async () => {
    const menu = await openSpeedMenu()
    await userEvent.click(within(menu).getByRole('button', { name: '+' }))
    expect(useAudioPrefs.getState().playbackRate).toBe(1.05)
    expect(screen.getByTestId('speed-button')).toHaveTextContent('1.05')
    expect(within(menu).getByTestId('speed-header')).toHaveTextContent('1.05x')
    expect(pressedPresets(menu)).toEqual([])
    expect(trackLogSetPlaybackSpeed).toHaveBeenCalledWith(1.05)
  })

  it('writes its step buttons as the texts "-" and "+"', async () => {
    const menu = await openSpeedMenu()
    expect(within(menu).getByRole('button', { name: '-' }).textContent).toBe('-')
    expect(within(menu).getByRole('button', { name: '+' }).textContent).toBe('+')
  })

  it('"-" at 0.05 keeps 0.05 and records 0', async () => {
    useAudioPrefs.setState({ playbackRate: 0.05 })
    const menu = await openSpeedMenu()
    await userEvent.click(within(menu).getByRole('button', { name: '-' }))
    expect(useAudioPrefs.getState().playbackRate).toBe(0.05)
    expect(vi.mocked(trackLogSetPlaybackSpeed).mock.calls[0][0]).toBeCloseTo(0)
  })

  it('a preset sets its speed and shows pressed by its two-decimal text', async () => {
    useAudioPrefs.setState({ playbackRate: 1.3 })
    const menu = await openSpeedMenu()
    expect(pressedPresets(menu)).toEqual(['1.3'])
    await userEvent.click(within(menu).getByRole('button', { name: '2.0' }))
    expect(useAudioPrefs.getState().playbackRate).toBe(2)
    expect(pressedPresets(menu)).toEqual(['2.0'])
    expect(screen.getByTestId('speed-button')).toHaveTextContent('2.00')
  })
})

describe('volume controls', () => {
  it('muting at 0.8 goes to 0, unmuting to 0.5', async () => {
    await renderBar()
    useAudioPrefs.setState({ volume: 0.8 })
    await userEvent.click(await screen.findByRole('button', { name: 'Mute' }))
    expect(useAudioPrefs.getState().volume).toBe(0)
    const unmute = screen.getByRole('button', { name: 'Unmute' })
    expect(unmute).toHaveAttribute('aria-pressed', 'true')
    await userEvent.click(unmute)
    expect(useAudioPrefs.getState().volume).toBe(0.5)
    expect(vi.mocked(trackLogSetVolume).mock.calls.map(([v]) => v)).toEqual([0, 0.5])
  })
})

describe('narrow windows', () => {
  it('show "Options" instead of speed, note, sleep timer, mute and volume', async () => {
    vi.stubGlobal(
      'matchMedia',
      vi.fn((query: string) => ({
        matches: query === '(max-width: 768px)',
        addEventListener: () => {},
        removeEventListener: () => {},
      })),
    )
    await renderBar()
    expect(await screen.findByRole('button', { name: 'Options' })).toBeInTheDocument()
    for (const name of ['Add Note', 'Mute', /Sleep/]) expect(screen.queryByRole('button', { name })).toBeNull()
    expect(screen.queryByTestId('speed-button')).toBeNull()
  })
})

describe('sleep timer', () => {
  afterEach(() => act(() => setSleepTimer('off')))

  it('is chosen from its menu, shows the time left and is switched off again', async () => {
    const user = userEvent.setup()
    await renderBar()
    playing(book, c1)
    await user.click(screen.getByRole('button', { name: 'Sleep timer' }))
    const menu = await screen.findByRole('menu')
    expect(
      within(menu)
        .getAllByRole('menuitemradio')
        .map((item) => item.textContent),
    ).toEqual(['Off', '15 minutes', '30 minutes', '45 minutes', '60 minutes', 'End of chapter'])
    await user.click(within(menu).getByRole('menuitemradio', { name: '15 minutes' }))
    expect(await screen.findByRole('button', { name: 'Sleep timer, 15:00 left' })).toHaveTextContent('15:00')

    await user.click(screen.getByRole('button', { name: /Sleep timer/ }))
    expect(await screen.findByRole('menuitemradio', { name: '15 minutes' })).toBeChecked()
    expect(screen.getByRole('menu')).toHaveTextContent(/Sleep timer · 1[45]:\d\d left/)
    await user.click(screen.getByRole('menuitemradio', { name: 'Off' }))
    expect(await screen.findByRole('button', { name: 'Sleep timer' })).not.toHaveTextContent(/\d/)
  })
})
