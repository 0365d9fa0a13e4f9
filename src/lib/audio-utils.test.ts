import { describe, expect, it } from 'vitest'
import {
  chapterCountText,
  findActiveText,
  flatChildren,
  getAudioDurationMs,
  getAudioUrl,
  isChapterBased,
  isProcessingItemStatusInProgress,
  processingItemStatusString,
  setRealAudioDurationMs,
  visibleProcessingItems,
  type ChapterDetailsDTO,
} from '@/lib/audio-utils'
import { makeChapter, makeItem } from '@/test/audio-fixtures'

const nested = [
  makeChapter('a', { children: [makeChapter('a1'), makeChapter('a2', { children: [makeChapter('a2x')] })] }),
  makeChapter('b'),
]

describe('chapter trees', () => {
  it('flattens depth first, each chapter before its sub-chapters', () => {
    const item = makeItem('x', { chapters: nested })
    expect(flatChildren(item.audioConversion.chapters).map((c) => c.chapter_id)).toEqual(['a', 'a1', 'a2', 'a2x', 'b'])
    expect(flatChildren(null)).toEqual([])
    expect(flatChildren(undefined)).toEqual([])
  })

  it.each([
    ['chapters absent', undefined, false, 'No chapters'],
    ['chapters null', null, false, 'No chapters'],
    ['no children', [], false, 'No chapters'],
    ['one chapter', [makeChapter('a')], true, '1 chapter'],
    [
      'two chapters of three sub-chapters each',
      ['a', 'b'].map((p) => makeChapter(p, { children: [1, 2, 3].map((n) => makeChapter(`${p}${n}`)) })),
      true,
      '8 chapters',
    ],
  ])('%s', (_name, chapters, chapterBased, countText) => {
    const item = makeItem('x', { chapters })
    expect(isChapterBased(item)).toBe(chapterBased)
    expect(chapterCountText(item)).toBe(countText)
  })
})

describe('playable URL and duration', () => {
  const chapterBased = makeItem('c', {
    chapters: [makeChapter('one'), makeChapter('two', { audio_url: null, estimated_audio_ms: 42_000 })],
  })
  const single = makeItem('s', { chapters: [] })

  it.each([
    [
      'the given chapter',
      chapterBased,
      chapterBased.audioConversion.chapters!.children[0],
      'https://media.test/one.mp3',
    ],
    ['the first chapter when none is given', chapterBased, undefined, 'https://media.test/one.mp3'],
    [
      'the preview of a preview chapter',
      chapterBased,
      chapterBased.audioConversion.chapters!.children[1],
      'https://media.test/two-preview.mp3',
    ],
    ['the conversion URL of a single piece of audio', single, undefined, 'https://media.test/s/audio.mp3'],
  ])('getAudioUrl gives %s', (_name, item, chapter, url) => {
    expect(getAudioUrl(item, chapter)).toBe(url)
  })

  it('shows the estimate until a real duration is recorded for that exact URL', () => {
    const two = chapterBased.audioConversion.chapters!.children[1]
    expect(getAudioDurationMs(chapterBased, two)).toBe(42_000)
    setRealAudioDurationMs(chapterBased, two, 41_234.6)
    expect(localStorage.getItem('audio-duration-https://media.test/two-preview.mp3')).toBe('41235')
    expect(getAudioDurationMs(chapterBased, two)).toBe(41_235)

    // The full audio arrives: the preview's length no longer applies.
    const full = { ...two, audio_url: 'https://media.test/two.mp3' }
    expect(getAudioDurationMs(chapterBased, full)).toBe(42_000)
  })

  it('stores nothing for a duration of zero or less, and a single item without a record is 0', () => {
    setRealAudioDurationMs(single, undefined, 0)
    setRealAudioDurationMs(single, undefined, -5)
    expect(localStorage.length).toBe(0)
    expect(getAudioDurationMs(single)).toBe(0)
    setRealAudioDurationMs(single, undefined, 1000)
    expect(getAudioDurationMs(single)).toBe(1000)
  })
})

describe('processing statuses', () => {
  it.each([
    ['initializing', 'Initializing', true],
    ['downloadedPDF', 'Downloaded PDF', true],
    ['completedExtraction', 'Generating Audio', true],
    ['incomplete', 'In progress', true],
    ['complete', 'Completed', false],
    ['deleted', 'Deleted', false],
    ['Error', 'An error occurred', false],
    ['Error_Not_Enough_Credit', 'Not enough credit', false],
    ['somethingNew', undefined, false],
    ['toString', undefined, false],
    [undefined, undefined, false],
  ])('%s', (status, label, inProgress) => {
    expect(processingItemStatusString(status)).toBe(label)
    expect(isProcessingItemStatusInProgress(status)).toBe(inProgress)
  })

  it('shows every entry but finished and deleted ones, in queue order', () => {
    const queue = ['Error', 'complete', 'initializing', 'deleted', 'weird'].map((status, i) => ({
      id: `q${i}`,
      status,
    }))
    expect(visibleProcessingItems(queue).map((e) => e.id)).toEqual(['q0', 'q2', 'q4'])
    expect(visibleProcessingItems(undefined)).toEqual([])
  })
})

describe('active text', () => {
  const word = (text: string, start_ms: number, end_ms: number) => ({ text, start_ms, end_ms, page: 1 })
  const details: ChapterDetailsDTO = {
    id: 'c',
    text: '',
    is_preview: false,
    updated_at_ms: 0,
    images: [],
    timestamps: {
      start_ms: 0,
      end_ms: 5000,
      paragraph_timestamps: [
        {
          start_ms: 0,
          end_ms: 2000,
          sentence_timestamps: [
            { start_ms: 0, end_ms: 900, word_timestamps: [word('One', 0, 400), word('two.', 400, 900)] },
            { start_ms: 1000, end_ms: 2000, word_timestamps: [word('Three.', 1000, 2000)] },
          ],
        },
        {
          start_ms: 3000,
          end_ms: 4000,
          sentence_timestamps: [{ start_ms: 3000, end_ms: 4000, word_timestamps: [word('Four.', 3000, 4000)] }],
        },
      ],
    },
  }

  it.each([
    [0, 'sentence', 'One two.'],
    [899, 'sentence', 'One two.'],
    [950, 'sentence', null],
    [950, 'paragraph', 'One two. Three.'],
    [2000, 'paragraph', null],
    [3500, 'paragraph', 'Four.'],
  ] as const)('at %i ms, %s level', (ms, level, text) => {
    expect(findActiveText(details, ms, level)).toBe(text)
  })

  it('is null without details', () => {
    expect(findActiveText(undefined, 0, 'sentence')).toBeNull()
  })
})
