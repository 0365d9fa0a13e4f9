import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { SettingsPage } from '@/components/pages/dashboard/settings-page'
import { SAMPLE_WAVEFORM_OPTIONS } from '@/lib/sample-waveform'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

// jsdom can neither draw nor decode audio: a stand-in renderer that the tests drive by hand.
const { FakeWaveform } = vi.hoisted(() => {
  class FakeWaveform {
    static made: FakeWaveform[] = []
    static create(options: { container: HTMLElement; url: string }) {
      const made = new FakeWaveform(options)
      FakeWaveform.made.push(made)
      return made
    }

    listeners = new Map<string, (() => void)[]>()
    playing = false
    refusePlay = false
    presses = 0
    destroyed = false
    constructor(readonly options: { container: HTMLElement; url: string }) {}

    on(event: string, listener: () => void) {
      this.listeners.set(event, [...(this.listeners.get(event) ?? []), listener])
      return () => {}
    }
    emit(event: 'ready' | 'finish') {
      if (event === 'finish') this.playing = false
      for (const listener of this.listeners.get(event) ?? []) listener()
    }
    async playPause() {
      this.presses += 1
      if (this.refusePlay && !this.playing) throw new DOMException('Not allowed', 'NotAllowedError')
      this.playing = !this.playing
    }
    isPlaying() {
      return this.playing
    }
    destroy() {
      this.destroyed = true
      this.playing = false
    }
  }
  return { FakeWaveform }
})
vi.mock('wavesurfer.js', () => ({ default: FakeWaveform }))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }
const PREFERENCES = ['getUserPreferencesReq', 'tok-1']

type SaveOutcome = 'stored' | 'refused'

/**
 * The preferences backend: answers `stored`, records every save. With
 * `holdFirst` the first save takes effect and is answered only when the test
 * settles it, as a slow request would.
 */
function backend(stored: Record<string, unknown>, { failSaves = false, holdFirst = false } = {}) {
  const saves: unknown[] = []
  const reads = { count: 0 }
  const state = { stored }
  let settleFirst: (outcome: SaveOutcome) => void = () => {}
  const first = new Promise<SaveOutcome>((resolve) => (settleFirst = resolve))
  server.use(
    http.get(api('/user/preferences'), () => {
      reads.count += 1
      return HttpResponse.json(state.stored)
    }),
    http.post(api('/user/preferences'), async ({ request }) => {
      const { updates } = (await request.json()) as { updates: Record<string, unknown> }
      saves.push(updates)
      const outcome = holdFirst && saves.length === 1 ? await first : failSaves ? 'refused' : 'stored'
      if (outcome === 'refused') return HttpResponse.json({ error_reason: 'Nope', error_type: 'x' }, { status: 500 })
      state.stored = { ...state.stored, ...updates }
      return HttpResponse.json({ data: state.stored })
    }),
  )
  return { saves, reads, state, settleFirst: (outcome: SaveOutcome) => settleFirst(outcome) }
}

let blobs: Map<string, Blob>
let revoked: string[]
let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  console = captureConsole()
  useUserStore.setState({ user })
  FakeWaveform.made = []
  blobs = new Map()
  revoked = []
  vi.spyOn(URL, 'createObjectURL').mockImplementation((blob) => {
    const url = `blob:test/${blobs.size}`
    blobs.set(url, blob as Blob)
    return url
  })
  vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url))
  // Each sample answers with its own file name as its bytes.
  server.use(
    http.get('*/src/assets/voices/:file', ({ params }) => new HttpResponse(String(params.file), { status: 200 })),
  )
})

afterEach(() => {
  vi.useRealTimers()
})

async function renderSettings() {
  const client = createQueryClient()
  const rendered = await renderLibraryView(<SettingsPage />, client)
  return { ...rendered, client }
}

const radio = (name: string) => screen.getByRole('radio', { name })
const checkedVoices = () =>
  screen
    .getAllByRole('radio')
    .filter((r) => r.getAttribute('aria-checked') === 'true')
    .map(radioName)
const radioName = (element: HTMLElement) =>
  document.getElementById(element.getAttribute('aria-labelledby')!)?.textContent
const savesStarted = (client: ReturnType<typeof createQueryClient>) =>
  client
    .getMutationCache()
    .getAll()
    .map((m) => m.state.variables)

/** Holds the clock from here on, so a test decides when the save delay has passed. */
function holdClock() {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
}
function advance(ms: number) {
  act(() => vi.advanceTimersByTime(ms))
}

describe('voice choice', () => {
  it.each([
    { stored: { voice: 'AMY' }, checked: ['Amy'] },
    { stored: { voice: 'BOB' }, checked: [] },
    { stored: {}, checked: [] },
  ])('stored $stored shows $checked and sends nothing', async ({ stored, checked }) => {
    backend(stored)
    const { client } = await renderSettings()
    await screen.findAllByRole('radio')

    expect(screen.getAllByRole('radio').map(radioName)).toEqual(['Will', 'Amy', 'Dan', 'Liv', 'Scarlett'])
    expect(checkedVoices()).toEqual(checked)
    holdClock()
    advance(1000)
    expect(savesStarted(client)).toEqual([])
  })

  it('sends only the last of quick choices, 100 ms after it', async () => {
    const { saves, reads } = backend({ voice: 'AMY', audio_note_capture: 'sentence' })
    const { client } = await renderSettings()
    await screen.findAllByRole('radio')
    holdClock()

    fireEvent.click(radio('Dan'))
    advance(50)
    fireEvent.click(radio('Liv'))
    advance(99)
    expect(savesStarted(client)).toEqual([])
    advance(1)
    expect(savesStarted(client)).toEqual([{ voice: 'LIV' }])

    vi.useRealTimers()
    // The save is followed by a fresh read; by then any second save would have gone out too.
    await waitFor(() => expect(reads.count).toBe(2))
    expect(saves).toEqual([{ voice: 'LIV' }])
    expect(checkedVoices()).toEqual(['Liv'])
  })

  it('compares with the stored voice: coming back to it sends nothing, a later change sends again', async () => {
    const { saves, reads } = backend({ voice: 'AMY' })
    const user = userEvent.setup()
    const { client } = await renderSettings()
    await screen.findAllByRole('radio')

    await user.click(radio('Dan'))
    await waitFor(() => expect(reads.count).toBe(2))
    expect(saves).toEqual([{ voice: 'DAN' }])

    await user.click(radio('Amy'))
    await waitFor(() => expect(reads.count).toBe(3))
    expect(saves).toEqual([{ voice: 'DAN' }, { voice: 'AMY' }])

    holdClock()
    fireEvent.click(radio('Liv'))
    fireEvent.click(radio('Amy'))
    advance(1000)
    expect(savesStarted(client)).toHaveLength(2)
  })

  // Stored Amy; Dan's save is slow, and the user chooses again while it is on its way.
  it.each([
    { name: 'the stored voice again', then: ['Amy'], first: 'stored', sent: ['DAN', 'AMY'], last: 'AMY' },
    { name: 'another voice', then: ['Liv'], first: 'stored', sent: ['DAN', 'LIV'], last: 'LIV' },
    // A refused save leaves the backend's voice unknown, so the same voice goes out again.
    { name: 'Dan again after a detour', then: ['Liv', 'Dan'], first: 'refused', sent: ['DAN', 'DAN'], last: 'DAN' },
  ] as const)('choosing $name during a slow save: the last choice wins', async ({ then, first, sent, last }) => {
    const { saves, state, settleFirst } = backend({ voice: 'AMY' }, { holdFirst: true })
    const { client } = await renderSettings()
    await screen.findAllByRole('radio')

    fireEvent.click(radio('Dan'))
    await waitFor(() => expect(saves).toHaveLength(1))
    holdClock()
    for (const label of then) fireEvent.click(radio(label))
    advance(100)
    // One save at a time, so the backend takes them in the order they were made.
    expect(savesStarted(client)).toEqual([{ voice: 'DAN' }])

    vi.useRealTimers()
    settleFirst(first)
    await waitFor(() => expect(saves).toHaveLength(sent.length))
    await waitFor(() => expect(client.isMutating() + client.isFetching()).toBe(0))
    expect(saves).toEqual(sent.map((voice) => ({ voice })))
    expect(state.stored).toMatchObject({ voice: last })
    expect(client.getQueryData(PREFERENCES)).toMatchObject({ voice: last })
    expect(checkedVoices()).toEqual([then.at(-1)])
  })

  it('selects from the picture and the name, never from the play button', async () => {
    backend({ voice: 'AMY' })
    const user = userEvent.setup()
    const { container } = await renderSettings()
    await screen.findAllByRole('radio')

    await user.click(container.querySelector('img[src*="voice-liv"]')!)
    expect(checkedVoices()).toEqual(['Liv'])
    await user.click(screen.getByText('Scarlett'))
    expect(checkedVoices()).toEqual(['Scarlett'])
    await user.click(screen.getByRole('button', { name: 'Play Will sample' }))
    expect(checkedVoices()).toEqual(['Scarlett'])
  })

  it('keeps the choice when the save fails or a refresh brings the old voice', async () => {
    const { saves } = backend({ voice: 'AMY' }, { failSaves: true })
    const user = userEvent.setup()
    const { client } = await renderSettings()
    await screen.findAllByRole('radio')

    await user.click(radio('Dan'))
    await waitFor(() => expect(saves).toEqual([{ voice: 'DAN' }]))
    await waitFor(() => expect(console.error).toHaveBeenCalled())
    await act(() => client.refetchQueries({ queryKey: PREFERENCES }))

    expect(client.getQueryData(PREFERENCES)).toMatchObject({ voice: 'AMY' })
    expect(checkedVoices()).toEqual(['Dan'])
  })

  it('still saves a choice made just before leaving the page', async () => {
    const { saves } = backend({ voice: 'AMY' })
    const { unmount } = await renderSettings()
    await screen.findAllByRole('radio')

    fireEvent.click(radio('Scarlett'))
    unmount()

    await waitFor(() => expect(saves).toEqual([{ voice: 'SCARLETT' }]))
  })

  it('sends a choice waiting behind a slow save after the page has gone', async () => {
    const { saves, state, settleFirst } = backend({ voice: 'AMY' }, { holdFirst: true })
    const { unmount } = await renderSettings()
    await screen.findAllByRole('radio')

    fireEvent.click(radio('Dan'))
    await waitFor(() => expect(saves).toHaveLength(1))
    fireEvent.click(radio('Amy'))
    unmount()
    settleFirst('stored')

    await waitFor(() => expect(saves).toEqual([{ voice: 'DAN' }, { voice: 'AMY' }]))
    await waitFor(() => expect(state.stored).toMatchObject({ voice: 'AMY' }))
  })
})

describe('note-capture length', () => {
  const capture = () => screen.findByRole('switch')

  it.each([
    { stored: { voice: 'AMY' }, local: null, on: true, label: 'Capture Sentence' },
    { stored: { voice: 'AMY' }, local: 'paragraph', on: false, label: 'Capture Paragraph' },
    { stored: { audio_note_capture: 'paragraph' }, local: 'sentence', on: false, label: 'Capture Paragraph' },
  ])('answer $stored with local copy $local starts as "$label"', async ({ stored, local, on, label }) => {
    if (local) localStorage.setItem('audio_note_capture', local)
    backend(stored)
    await renderSettings()

    const toggle = await capture()
    expect(toggle).toHaveAccessibleName(label)
    expect(toggle).toHaveAttribute('aria-checked', String(on))
  })

  it('sends one save with the final length after quick toggling, relabelling at once', async () => {
    const { saves, reads } = backend({ voice: 'AMY' })
    const { client } = await renderSettings()
    const toggle = await capture()
    holdClock()

    fireEvent.click(toggle)
    expect(toggle).toHaveAccessibleName('Capture Paragraph')
    advance(60)
    fireEvent.click(toggle)
    expect(toggle).toHaveAccessibleName('Capture Sentence')
    advance(99)
    expect(savesStarted(client)).toEqual([])
    advance(1)

    vi.useRealTimers()
    await waitFor(() => expect(reads.count).toBe(2))
    expect(saves).toEqual([{ audio_note_capture: 'sentence' }])
  })

  it('keeps the new length locally even when the backend refuses it', async () => {
    const { saves } = backend({ voice: 'AMY', audio_note_capture: 'sentence' }, { failSaves: true })
    const user = userEvent.setup()
    await renderSettings()

    await user.click(await capture())

    await waitFor(() => expect(saves).toEqual([{ audio_note_capture: 'paragraph' }]))
    expect(localStorage.getItem('audio_note_capture')).toBe('paragraph')
    expect(screen.getByRole('switch')).toHaveAccessibleName('Capture Paragraph')
  })
})

describe('preferences that cannot be read', () => {
  it.each([
    {
      name: 'the backend reason',
      answer: () => HttpResponse.json({ error_reason: 'Preferences are resting', error_type: 'x' }, { status: 503 }),
      signedIn: true,
      header: 'Preferences are resting',
    },
    {
      name: 'the fallback',
      answer: () => HttpResponse.json({}),
      signedIn: false,
      header: 'Error fetching preferences.',
    },
  ])('each section shows $name in place of its controls', async ({ answer, signedIn, header }) => {
    server.use(http.get(api('/user/preferences'), answer))
    if (!signedIn) useUserStore.setState({ user: { ...user, token: '' } })
    const client = createQueryClient()
    client.setQueryDefaults(['getUserPreferencesReq'], { retryDelay: 0 })
    await renderLibraryView(<SettingsPage />, client)

    const errors = await screen.findAllByRole('heading', { name: header })
    expect(errors).toHaveLength(2)
    expect(screen.queryByRole('radio')).toBeNull()
    expect(screen.queryByRole('switch')).toBeNull()
    expect(screen.getByRole('heading', { name: 'Voices' })).toBeVisible()
    expect(screen.getByRole('heading', { name: 'Note Text Length' })).toBeVisible()
    expect(screen.getByRole('link', { name: 'Back' })).toHaveAttribute('href', '/')
  })
})

describe('voice samples', () => {
  const playButton = (label: string) =>
    screen.getByRole('button', { name: new RegExp(`^(Play|Pause) ${label} sample$`) })
  const rendererOf = async (label: string) => {
    const item = playButton(label).parentElement!
    let found: InstanceType<typeof FakeWaveform> | undefined
    await waitFor(() => {
      found = FakeWaveform.made.find((made) => item.contains(made.options.container))
      expect(found).toBeDefined()
    })
    return found!
  }

  async function renderSamples() {
    backend({ voice: 'AMY' })
    const rendered = await renderSettings()
    await screen.findAllByRole('radio')
    await waitFor(() => expect(FakeWaveform.made).toHaveLength(5))
    return rendered
  }

  it('draws each sample from a blob: URL of its own fetched bytes, with the fixed look', async () => {
    await renderSamples()

    for (const [label, file] of [
      ['Will', 'will-2.mp3'],
      ['Scarlett', 'scarlett-2.mp3'],
    ]) {
      const renderer = await rendererOf(label)
      expect(renderer.options).toEqual({
        ...SAMPLE_WAVEFORM_OPTIONS,
        container: expect.any(HTMLElement),
        url: expect.stringMatching(/^blob:/),
      })
      expect(await blobs.get(renderer.options.url)!.text()).toBe(file)
    }
  })

  it('plays only once ready, follows the renderer after each press and returns to play at the end', async () => {
    const user = userEvent.setup()
    await renderSamples()
    const will = await rendererOf('Will')

    await user.click(playButton('Will'))
    expect(will.presses).toBe(0)
    expect(playButton('Will')).toHaveAccessibleName('Play Will sample')

    act(() => will.emit('ready'))
    await user.click(playButton('Will'))
    expect(playButton('Will')).toHaveAccessibleName('Pause Will sample')
    await user.click(playButton('Will'))
    expect(playButton('Will')).toHaveAccessibleName('Play Will sample')

    // A refused play() leaves the renderer paused, and so the button.
    will.refusePlay = true
    await user.click(playButton('Will'))
    await waitFor(() => expect(console.error).toHaveBeenCalled())
    expect(will.presses).toBe(3)
    expect(playButton('Will')).toHaveAccessibleName('Play Will sample')
    will.refusePlay = false

    await user.click(playButton('Will'))
    expect(playButton('Will')).toHaveAccessibleName('Pause Will sample')
    act(() => will.emit('finish'))
    expect(playButton('Will')).toHaveAccessibleName('Play Will sample')
  })

  it('lets two samples play together, each ending on its own, untouched by choosing a voice', async () => {
    const user = userEvent.setup()
    await renderSamples()
    const [will, liv] = [await rendererOf('Will'), await rendererOf('Liv')]
    act(() => {
      will.emit('ready')
      liv.emit('ready')
    })

    await user.click(playButton('Will'))
    await user.click(playButton('Liv'))
    await user.click(radio('Dan'))
    expect([will.playing, liv.playing]).toEqual([true, true])

    act(() => liv.emit('finish'))
    expect(playButton('Liv')).toHaveAccessibleName('Play Liv sample')
    expect(playButton('Will')).toHaveAccessibleName('Pause Will sample')
  })

  it('destroys every renderer and revokes every blob: URL when the page goes away', async () => {
    const { unmount } = await renderSamples()
    const urls = FakeWaveform.made.map((made) => made.options.url)

    unmount()

    expect(FakeWaveform.made.every((made) => made.destroyed)).toBe(true)
    expect(revoked.sort()).toEqual(urls.sort())
  })

  it('leaves a sample that cannot be fetched without a renderer and its button without effect', async () => {
    server.use(http.get('*/src/assets/voices/dan-2.mp3', () => new HttpResponse(null, { status: 404 })))
    backend({ voice: 'AMY' })
    const user = userEvent.setup()
    await renderSettings()
    await screen.findAllByRole('radio')
    await waitFor(() => expect(FakeWaveform.made).toHaveLength(4))
    await waitFor(() => expect(console.error).toHaveBeenCalled())

    const item = within(playButton('Dan').parentElement!)
    await user.click(item.getByRole('button'))
    expect(playButton('Dan')).toHaveAccessibleName('Play Dan sample')
    expect(FakeWaveform.made.some((made) => playButton('Dan').parentElement!.contains(made.options.container))).toBe(
      false,
    )
  })
})
