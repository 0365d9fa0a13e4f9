import { beforeEach, describe, expect, it, vi } from 'vitest'
import { audioEngine } from '@/lib/audio-engine'
import { trackLogSetPlaybackSpeed, trackLogSetVolume } from '@/services/analytics-service'
import {
  AUDIO_PREFS_STORAGE_KEY,
  ensureAudioItem,
  playbackRateLabel,
  setPlayerPlaybackRate,
  setPlayerVolume,
  useAudioPrefs,
  useAudioStore,
} from '@/stores/audio-store'
import { audioItem, chapter } from '@/test/player-fixtures'
import { lastSound, sounds } from '@/test/fake-sound'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))
vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogSetVolume: vi.fn(),
  trackLogSetPlaybackSpeed: vi.fn(),
}))

const nested = chapter('c2', [chapter('c2a')])
const book = audioItem('book', [chapter('c1'), nested])
const essay = audioItem('essay')
const emptyChapters = audioItem('empty', [], {
  audioConversion: { ...essay.audioConversion, chapters: { children: [], num_pages: 1, pdf_title: '' } },
})

beforeEach(() => {
  sounds.length = 0
  audioEngine.release()
  useAudioStore.setState({ audioItem: null, chapter: null, shuffle: false })
  useAudioPrefs.setState({ playbackRate: 1, volume: 1, fontSize: 'medium' })
  localStorage.clear()
})

describe('player store', () => {
  it.each([
    { name: 'no item', item: null, given: chapter('c1'), expected: null },
    { name: 'item without chapters', item: essay, given: chapter('c1'), expected: null },
    { name: 'item with an empty chapter list', item: emptyChapters, given: undefined, expected: null },
    { name: 'chapter-based, no chapter given', item: book, given: undefined, expected: 'c1' },
    { name: 'chapter-based, null chapter', item: book, given: null, expected: 'c1' },
    {
      name: 'chapter-based, nested chapter given',
      item: book,
      given: book.audioConversion.chapters!.children[1].children[0],
      expected: 'c2a',
    },
  ])('setAudioItem: $name', ({ item, given, expected }) => {
    useAudioStore.getState().setAudioItem(book, chapter('c1'))
    useAudioStore.getState().setAudioItem(item, given)
    const state = useAudioStore.getState()
    expect(state.audioItem).toBe(item)
    expect(state.chapter?.chapter_id ?? null).toBe(expected)
  })

  it('ensureAudioItem returns the item or throws', () => {
    expect(ensureAudioItem(book)).toBe(book)
    expect(() => ensureAudioItem(null)).toThrow('Audio item is null')
    expect(() => ensureAudioItem(undefined)).toThrow('Audio item is null')
  })
})

describe('audio preferences at start', () => {
  async function freshStart(stored: string | null) {
    localStorage.clear()
    if (stored !== null) localStorage.setItem(AUDIO_PREFS_STORAGE_KEY, stored)
    vi.resetModules()
    const { useAudioPrefs: prefs } = await import('@/stores/audio-store')
    return prefs
  }

  it('takes stored fields and keeps defaults for missing ones', async () => {
    const prefs = await freshStart('{"state":{"playbackRate":1.5,"fontSize":"large"},"version":0}')
    expect(prefs.getState()).toMatchObject({ playbackRate: 1.5, volume: 1, fontSize: 'large' })
  })

  it('invalid JSON keeps the defaults and the stored text until the next change', async () => {
    const prefs = await freshStart('{not json')
    expect(prefs.getState()).toMatchObject({ playbackRate: 1, volume: 1, fontSize: 'medium' })
    expect(localStorage.getItem(AUDIO_PREFS_STORAGE_KEY)).toBe('{not json')
    prefs.getState().setVolume(0.3)
    expect(JSON.parse(localStorage.getItem(AUDIO_PREFS_STORAGE_KEY)!)).toEqual({
      state: { playbackRate: 1, volume: 0.3, fontSize: 'medium' },
      version: 0,
    })
  })

  // Valid JSON of the wrong shape: each unusable field falls back on its own.
  it.each([
    {
      name: 'a speed given as text',
      state: { playbackRate: '1.5', volume: 0.4, fontSize: 'large' },
      expected: { playbackRate: 1, volume: 0.4, fontSize: 'large' },
    },
    {
      name: 'a volume given as text',
      state: { playbackRate: 1.5, volume: 'loud', fontSize: 'small' },
      expected: { playbackRate: 1.5, volume: 1, fontSize: 'small' },
    },
    {
      name: 'null speed and volume',
      state: { playbackRate: null, volume: null, fontSize: 'large' },
      expected: { playbackRate: 1, volume: 1, fontSize: 'large' },
    },
    {
      name: 'an unknown text size',
      state: { playbackRate: 2, volume: 0.2, fontSize: 'huge' },
      expected: { playbackRate: 2, volume: 0.2, fontSize: 'medium' },
    },
    {
      name: 'a speed of 0 and a volume above 1',
      state: { playbackRate: 0, volume: 3, fontSize: 'large' },
      expected: { playbackRate: 1, volume: 1, fontSize: 'large' },
    },
    {
      name: 'a negative speed and volume',
      state: { playbackRate: -1, volume: -0.5 },
      expected: { playbackRate: 1, volume: 1, fontSize: 'medium' },
    },
    {
      name: 'a state that is not an object',
      state: 'fast',
      expected: { playbackRate: 1, volume: 1, fontSize: 'medium' },
    },
  ])('$name: unusable fields take their defaults, the others are kept', async ({ state, expected }) => {
    const prefs = await freshStart(JSON.stringify({ state, version: 0 }))
    expect(prefs.getState()).toMatchObject(expected)
    expect(playbackRateLabel(prefs.getState().playbackRate)).toMatch(/^\d/)
  })

  it('stored members that are not preferences cannot replace the setters', async () => {
    const prefs = await freshStart('{"state":{"volume":0.5,"setVolume":1,"setPlaybackRate":"x"},"version":0}')
    prefs.getState().setVolume(0.25)
    prefs.getState().setPlaybackRate(1.5)
    expect(prefs.getState()).toMatchObject({ volume: 0.25, playbackRate: 1.5 })
  })

  it('a record of another version is replaced by the defaults at once', async () => {
    const prefs = await freshStart('{"state":{"playbackRate":3,"volume":0.1,"fontSize":"small"},"version":2}')
    expect(prefs.getState()).toMatchObject({ playbackRate: 1, volume: 1, fontSize: 'medium' })
    expect(JSON.parse(localStorage.getItem(AUDIO_PREFS_STORAGE_KEY)!)).toEqual({
      state: { playbackRate: 1, volume: 1, fontSize: 'medium' },
      version: 0,
    })
  })
})

describe('speed and volume requests', () => {
  it.each([
    { asked: 1.05, stored: 1.05 },
    { asked: 0, stored: 0.05 },
    { asked: 7, stored: 4 },
  ])('speed $asked is stored as $stored, applied live, and recorded as asked', ({ asked, stored }) => {
    audioEngine.load('a.mp3', { autoplay: true, rate: 1, volume: 1, onEnd: () => {} })
    setPlayerPlaybackRate(asked)
    expect(useAudioPrefs.getState().playbackRate).toBe(stored)
    expect(lastSound().currentRate).toBe(stored)
    expect(trackLogSetPlaybackSpeed).toHaveBeenLastCalledWith(asked)
  })

  it('a speed asked with nothing loaded is only stored', () => {
    setPlayerPlaybackRate(1.5)
    expect(useAudioPrefs.getState().playbackRate).toBe(1.5)
    expect(audioEngine.state.getState().rate).toBe(1)
  })

  it.each([
    { asked: 1.2, stored: 1 },
    { asked: -0.1, stored: 0 },
    { asked: 0.35, stored: 0.35 },
  ])('volume $asked is limited to $stored in the store, the engine and the event', ({ asked, stored }) => {
    audioEngine.load('a.mp3', { autoplay: true, rate: 1, volume: 1, onEnd: () => {} })
    setPlayerVolume(asked)
    expect(useAudioPrefs.getState().volume).toBe(stored)
    expect(lastSound().currentVolume).toBe(stored)
    expect(trackLogSetVolume).toHaveBeenLastCalledWith(stored)
  })

  it.each([
    [1, '1.0'],
    [1.05, '1.05'],
    [0.95, '0.95'],
    [1.25, '1.25'],
    [2, '2.00'],
    [1 + 0.05 + 0.05, '1.10'],
  ])('speed %f reads %s', (rate, text) => {
    expect(playbackRateLabel(rate)).toBe(text)
  })
})
