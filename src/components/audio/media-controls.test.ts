import { describe, expect, it } from 'vitest'
import { mediaState } from '@/components/audio/media-controls'
import type { AudioEngineState } from '@/lib/audio-engine'
import { audioItem, chapter } from '@/test/player-fixtures'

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
      name: 'an item without a title',
      item: audioItem('bare', [], { title: null }),
      chapter: null,
      engine: engine({ duration: 5 }),
      expected: { title: 'Untitled', album: 'Untitled', canSeek: true },
    },
  ])('$name', ({ item, chapter: loaded, engine: state, expected }) => {
    expect(mediaState(item, loaded, state, 3, 0.4)).toMatchObject({ position: 3, volume: 0.4, ...expected })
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
