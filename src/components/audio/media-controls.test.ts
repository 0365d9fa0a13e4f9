import { act, renderHook } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { type MediaState, mediaState, useShellMediaControls } from '@/components/audio/media-controls'
import { audioEngine, type AudioEngineState } from '@/lib/audio-engine'
import { DESKTOP_SHELL_BRIDGE } from '@/lib/platform'
import { SHELL_PLAYER_COMMAND, SHELL_PLAYER_STATE, type ShellEvent } from '@/lib/shell-bridge'
import { useAudioStore } from '@/stores/audio-store'
import { lastSound, sounds } from '@/test/fake-sound'
import { audioItem, chapter } from '@/test/player-fixtures'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))
vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogPlaybackControlsInteraction: vi.fn(),
}))

const engine = (overrides: Partial<AudioEngineState> = {}): AudioEngineState => ({
  playing: false,
  isLoading: false,
  duration: 0,
  rate: 1,
  looping: false,
  ...overrides,
})

const first = chapter('c1')
const nested = chapter('c2a')
const book = audioItem('book', [first, chapter('c2', [nested])])
const essay = audioItem('essay')

describe('what the media controls show', () => {
  it.each([
    {
      name: 'nothing loaded',
      item: null,
      chapter: null,
      engine: engine(),
      expected: {
        status: 'Stopped',
        trackId: '',
        title: '',
        album: '',
        coverUrl: '',
        canPlay: false,
        canSeek: false,
      },
    },
    {
      name: 'a chapter playing',
      item: book,
      chapter: nested,
      engine: engine({ playing: true, duration: 42, rate: 1.5 }),
      expected: {
        status: 'Playing',
        trackId: 'book/c2a',
        title: 'Chapter c2a',
        album: 'Item book',
        coverUrl: 'https://media.example/book.png',
        length: 42,
        rate: 1.5,
        canPlay: true,
        canSeek: true,
      },
    },
    {
      name: 'an item without chapters, paused and still loading',
      item: essay,
      chapter: null,
      engine: engine(),
      expected: { status: 'Paused', trackId: 'essay/', title: 'Item essay', album: 'Item essay', canSeek: false },
    },
    {
      name: 'stopped by the media controls',
      item: book,
      chapter: first,
      engine: engine({ duration: 42 }),
      stopped: true,
      expected: { status: 'Stopped', trackId: 'book/c1', canPlay: true, canSeek: true },
    },
    {
      name: 'playing again after a stop, before the stop was forgotten',
      item: book,
      chapter: first,
      engine: engine({ playing: true, duration: 42 }),
      stopped: true,
      expected: { status: 'Playing' },
    },
    {
      name: 'an item without a title',
      item: audioItem('bare', [], { title: null }),
      chapter: null,
      engine: engine({ duration: 5 }),
      expected: { title: 'Untitled', album: 'Untitled', canSeek: true },
    },
  ])('$name', ({ item, chapter: loaded, engine: state, stopped, expected }) => {
    expect(mediaState(item, loaded, state, 3, 0.4, stopped)).toMatchObject({ position: 3, volume: 0.4, ...expected })
  })

  it('offers both chapter skips whenever a chapter is loaded, as the play bar does (the ends refuse with a toast)', () => {
    for (const loaded of [first, nested]) {
      expect(mediaState(book, loaded, engine(), 0, 1)).toMatchObject({ canGoNext: true, canGoPrevious: true })
    }
    expect(mediaState(essay, null, engine(), 0, 1)).toMatchObject({ canGoNext: false, canGoPrevious: false })
    expect(mediaState(null, null, engine(), 0, 1)).toMatchObject({ canGoNext: false, canGoPrevious: false })
  })

  it('gives each chapter of an item its own track id', () => {
    const ids = [first, nested].map((loaded) => mediaState(book, loaded, engine(), 0, 1).trackId)
    expect(new Set(ids).size).toBe(2)
  })
})

describe('the media controls through the shell', () => {
  let reported: MediaState[]
  let commands: ((message: ShellEvent) => void) | undefined

  beforeEach(() => {
    reported = []
    sounds.length = 0
    Object.defineProperty(window, DESKTOP_SHELL_BRIDGE, {
      configurable: true,
      value: {
        event: {
          listen: (name: string, handler: (message: ShellEvent) => void) => {
            if (name === SHELL_PLAYER_COMMAND) commands = handler
            return () => {}
          },
          emit: (name: string, payload: unknown) => {
            if (name === SHELL_PLAYER_STATE) reported.push(payload as MediaState)
          },
        },
      },
    })
  })

  afterEach(() => {
    Reflect.deleteProperty(window, DESKTOP_SHELL_BRIDGE)
    audioEngine.release()
    useAudioStore.setState({ audioItem: null, chapter: null })
  })

  it('Stop leaves the chapter at its start, shown as stopped until it plays or moves again', () => {
    renderHook(() => useShellMediaControls())
    act(() => {
      audioEngine.load(first.audio_url ?? '', { autoplay: true, rate: 1, volume: 1, onEnd: () => {} })
      useAudioStore.getState().setAudioItem(book, first)
      lastSound().finishLoading(42)
      lastSound().seek(12)
    })
    const send = (payload: object) => act(() => commands?.({ event: SHELL_PLAYER_COMMAND, payload }))
    const last = () => reported.at(-1)
    expect(last()?.status).toBe('Playing')

    send({ command: 'stop' })
    expect(last()).toMatchObject({ status: 'Stopped', position: 0 })
    send({ command: 'play' })
    expect(last()?.status).toBe('Playing')

    send({ command: 'stop' })
    send({ command: 'seek-to', position: 5 })
    expect(last()).toMatchObject({ status: 'Paused', position: 5 })

    // Paused is not stopped: a pause keeps the position and says so.
    send({ command: 'play' })
    send({ command: 'pause' })
    expect(last()?.status).toBe('Paused')
  })
})
