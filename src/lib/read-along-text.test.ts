import { describe, expect, it } from 'vitest'
import { ActiveCursor, buildReadAlongText, findActiveIndex, type TimingTable } from '@/lib/read-along-text'
import { chapterDetails, image } from '@/test/read-along-fixtures'

// Words 0-2 | 3-4 in the first paragraph, 5-6 in the second.
const PARAGRAPHS = [['The cat sat.', 'It purred.'], ['Rain fell.']]

function urls(list: { url: string }[]) {
  return list.map((entry) => entry.url)
}

describe('building the text', () => {
  it('numbers words across the whole chapter and keeps sentences in their paragraphs', () => {
    const text = buildReadAlongText(chapterDetails(PARAGRAPHS))
    expect(text.wordCount).toBe(7)
    expect(text.sentenceCount).toBe(3)
    expect(
      text.paragraphs.map((p) =>
        p.sentences.map((s) => [s.index, s.words.map((w) => `${w.index}:${w.text}`).join(' ')]),
      ),
    ).toEqual([
      [
        [0, '0:The 1:cat 2:sat.'],
        [1, '3:It 4:purred.'],
      ],
      [[2, '5:Rain 6:fell.']],
    ])
  })

  it.each([
    {
      name: 'a formula at word 0 stands before the first word',
      images: [image('formula', 0)],
      formulas: { 0: ['https://media.test/formula-0.png'] },
      figures: {},
    },
    {
      name: 'a figure at word 0 follows the first sentence',
      images: [image('figure', 0)],
      formulas: {},
      figures: { 0: ['https://media.test/figure-0.png'] },
    },
    {
      name: 'two formulas on one word keep the order of the list',
      images: [image('formula', 4, 'b'), image('figure', 4, 'fig'), image('formula', 4, 'a')],
      formulas: { 4: ['b', 'a'] },
      figures: { 1: ['fig'] },
    },
    {
      name: 'figures of one sentence keep the order of the list, not of their words',
      images: [image('figure', 6, 'late'), image('figure', 5, 'early')],
      formulas: {},
      figures: { 2: ['late', 'early'] },
    },
    {
      name: 'an image at the word count, or before the first word, is left out',
      images: [image('figure', 7), image('formula', 7), image('figure', -1), image('formula', -1)],
      formulas: {},
      figures: {},
    },
  ])('$name', ({ images, formulas, figures }) => {
    const text = buildReadAlongText(chapterDetails(PARAGRAPHS, { images }))
    const sentences = text.paragraphs.flatMap((p) => p.sentences)
    const words = sentences.flatMap((s) => s.words)
    expect(Object.fromEntries(words.filter((w) => w.formulas.length).map((w) => [w.index, urls(w.formulas)]))).toEqual(
      formulas,
    )
    expect(
      Object.fromEntries(sentences.filter((s) => s.figures.length).map((s) => [s.index, urls(s.figures)])),
    ).toEqual(figures)
  })

  it('fills the timing tables in reading order', () => {
    const text = buildReadAlongText(chapterDetails(PARAGRAPHS, { gapMs: 500 }))
    expect([...text.paragraphTimes.start]).toEqual([0, 1000])
    expect([...text.paragraphTimes.end]).toEqual([500, 1200])
    expect([...text.sentenceTimes.start]).toEqual([0, 300, 1000])
    expect([...text.wordTimes.end]).toEqual([100, 200, 300, 400, 500, 1100, 1200])
  })
})

function times(spans: [number, number][]): TimingTable {
  return { start: Float64Array.from(spans, (s) => s[0]), end: Float64Array.from(spans, (s) => s[1]) }
}

// Back to back, a gap, a word of no length, then one more.
const SPANS: [number, number][] = [
  [0, 100],
  [100, 250],
  [400, 500],
  [500, 500],
  [500, 600],
]

/** The rule itself, by a plain scan: start included, end excluded. */
function naive(spans: [number, number][], ms: number): number {
  let found = -1
  spans.forEach(([start, end], i) => {
    if (start <= ms && ms < end) found = i
  })
  return found
}

describe('finding the active entry', () => {
  it.each([
    { ms: -1, index: -1 },
    { ms: 0, index: 0 },
    { ms: 99.9, index: 0 },
    { ms: 100, index: 1, why: 'at an end the entry starting there is active' },
    { ms: 250, index: -1, why: 'a gap' },
    { ms: 399, index: -1 },
    { ms: 500, index: 4, why: 'an entry of no length is never active' },
    { ms: 600, index: -1, why: 'after the last' },
  ])('at $ms ms: $index', ({ ms, index }) => {
    expect(findActiveIndex(times(SPANS), ms)).toBe(index)
    expect(new ActiveCursor(times(SPANS)).find(ms)).toBe(index)
  })

  it('the cursor agrees with a plain scan while playing, seeking back and jumping ahead', () => {
    const cursor = new ActiveCursor(times(SPANS))
    const positions = [
      ...Array.from({ length: 70 }, (_, i) => i * 10),
      50,
      450,
      120,
      120,
      700,
      0,
      499.5,
      500,
      250,
      100,
      99,
    ]
    expect(positions.map((ms) => cursor.find(ms))).toEqual(positions.map((ms) => naive(SPANS, ms)))
  })

  it('handles a chapter without words', () => {
    expect(findActiveIndex(times([]), 0)).toBe(-1)
    expect(new ActiveCursor(times([])).find(0)).toBe(-1)
  })
})
