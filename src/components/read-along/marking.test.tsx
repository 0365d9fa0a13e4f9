import { render, waitFor } from '@testing-library/react'
import { createRef } from 'react'
import { describe, expect, it, vi } from 'vitest'
import {
  ChapterElements,
  ChapterText,
  chapterHtml,
  DRAW_PIECE_WORDS,
  paragraphAt,
  pieceEnd,
} from '@/components/read-along/chapter-text'
import { ReadAlongMarker } from '@/components/read-along/marking'
import { buildReadAlongText } from '@/lib/read-along-text'
import { chapterDetails, image } from '@/test/read-along-fixtures'

// Words of 100 ms: "One two." [0-200) "Three four five." [200-500), a second
// of silence, then "Six seven." [1500-1700).
const details = chapterDetails([['One two.', 'Three four five.'], ['Six seven.']], {
  gapMs: 1000,
  images: [image('formula', 3), image('figure', 1)],
})

function setup() {
  const text = buildReadAlongText(details)
  const container = document.createElement('div')
  container.innerHTML = chapterHtml(text)
  const onParagraph = vi.fn()
  const marker = new ReadAlongMarker(text, new ChapterElements(text, container), onParagraph)
  const marked = () => ({
    paragraph: [...container.querySelectorAll('[data-paragraph][data-active]')].map((e) =>
      e.getAttribute('data-paragraph'),
    ),
    sentence: [...container.querySelectorAll('[data-sentence][data-active]')].map((e) =>
      e.getAttribute('data-sentence'),
    ),
    word: [...container.querySelectorAll('[data-index][data-active]')].map((e) => e.textContent),
  })
  return { container, marker, marked, onParagraph }
}

describe('marking', () => {
  it.each([
    { ms: 0, paragraph: ['0'], sentence: ['0'], word: ['One '] },
    { ms: 199.99, paragraph: ['0'], sentence: ['0'], word: ['two. '] },
    // The interval rule at an end: the word starting there takes the mark.
    { ms: 200, paragraph: ['0'], sentence: ['1'], word: ['Three '] },
    { ms: 499, paragraph: ['0'], sentence: ['1'], word: ['five. '] },
    // Between two paragraphs nothing is marked.
    { ms: 500, paragraph: [], sentence: [], word: [] },
    { ms: 1499, paragraph: [], sentence: [], word: [] },
    { ms: 1650, paragraph: ['1'], sentence: ['2'], word: ['seven. '] },
    { ms: 1700, paragraph: [], sentence: [], word: [] },
  ])('at $ms ms', ({ ms, ...expected }) => {
    const { marker, marked } = setup()
    // Arrive from somewhere else first, so stale marks would show.
    marker.update(1600)
    marker.update(ms)
    expect(marked()).toEqual(expected)
  })

  it('reports the current paragraph only when it changes', () => {
    const { container, marker, onParagraph } = setup()
    const [first, second] = container.querySelectorAll('[data-paragraph]')
    for (const ms of [0, 50, 150, 250, 600, 700, 1500, 1550]) marker.update(ms)
    expect(onParagraph.mock.calls.map(([element]) => element)).toEqual([first, null, second])
  })

  it('draws formulas before their word and figures after their sentence, in both forms of a paragraph', () => {
    const text = buildReadAlongText(details)
    const container = document.createElement('div')
    container.innerHTML = chapterHtml(text)
    const elements = new ChapterElements(text, container)
    const plain = container.textContent
    const formula = () => container.querySelector('img[alt=Formula]')!
    expect(formula().parentElement).toHaveAttribute('data-sentence', '1')
    expect(formula().nextSibling!.textContent).toBe('four five. ')
    expect(formula()).toHaveAttribute('width', '140')
    const figure = container.querySelector('[data-sentence="0"]')!.nextElementSibling!.querySelector('img')
    expect(figure).toHaveAttribute('alt', 'Figure')
    expect(figure).toHaveAttribute('width', '130')
    expect(container.querySelectorAll('[data-index]')).toHaveLength(0)

    // Asking for a word draws the words of its paragraph only, with the same text.
    expect(elements.word(3)).toHaveTextContent('four')
    expect([...container.querySelectorAll('[data-index]')].map((w) => w.getAttribute('data-index'))).toEqual([
      '0',
      '1',
      '2',
      '3',
      '4',
    ])
    expect(formula().nextElementSibling).toBe(elements.word(3))
    expect(container.textContent).toBe(plain)
  })

  it('a second look at the same drawn text finds its words without drawing them again; clear takes the marks away', () => {
    const { container, marker, marked } = setup()
    marker.update(250)
    const drawn = container.querySelector('[data-index="2"]')
    const again = new ChapterElements(buildReadAlongText(details), container)
    expect(again.word(2)).toBe(drawn)
    marker.clear()
    expect(marked()).toEqual({ paragraph: [], sentence: [], word: [] })
  })

  it('escapes the words and addresses it is given', () => {
    const hostile = chapterDetails([['a<b>x</b> & "q"']], {
      images: [image('figure', 0, 'https://media.test/f.png" onerror="alert(1)'), image('formula', 1, '"><script>')],
    })
    const text = buildReadAlongText(hostile)
    const container = document.createElement('div')
    container.innerHTML = chapterHtml(text)
    expect(container.querySelector('[data-sentence]')!.textContent).toBe('a<b>x</b> & "q" ')
    new ChapterElements(text, container).expand(0)
    expect([...container.querySelectorAll('[data-index]')].map((w) => w.textContent)).toEqual([
      'a<b>x</b> ',
      '& ',
      '"q" ',
    ])
    expect(container.querySelector('b, script, [onerror]')).toBeNull()
    expect(container.querySelector('[data-figure]')).toHaveAttribute(
      'data-figure',
      'https://media.test/f.png" onerror="alert(1)',
    )
  })
})

describe('a long chapter drawn in pieces', () => {
  // Five paragraphs of 3, 1, 4, 2 and 3 words; words of 100 ms, 1 s between paragraphs.
  const long = chapterDetails([['a b c'], ['d'], ['e f', 'g h'], ['i j'], ['k l m']], { gapMs: 1000 })
  const text = buildReadAlongText(long)

  it.each([
    { from: 0, words: 3, end: 1 },
    { from: 0, words: 4, end: 2 },
    { from: 0, words: 5, end: 3 },
    { from: 3, words: 100, end: 5 },
    { from: 5, words: 1, end: 5 },
  ])('a piece from paragraph $from of $words words ends before $end', ({ from, words, end }) => {
    expect(pieceEnd(text, from, words)).toBe(end)
  })

  it.each([
    { ms: 0, paragraph: 0 },
    { ms: 299, paragraph: 0 },
    // In the silence after a paragraph: the next one.
    { ms: 300, paragraph: 1 },
    { ms: 2450, paragraph: 2 },
    { ms: 1e9, paragraph: 0 },
  ])('the paragraph to start from at $ms ms is $paragraph', ({ ms, paragraph }) => {
    expect(paragraphAt(text, ms)).toBe(paragraph)
  })

  it('draws the rest in order, at once up to any element asked for, and reports each paragraph drawn later', () => {
    const container = document.createElement('div')
    container.innerHTML = chapterHtml(text, 0, 2)
    const drawnLater = vi.fn()
    const elements = new ChapterElements(text, container, drawnLater)
    expect(elements.drawn).toBe(2)

    // Word "h" (index 7) sits in paragraph 2: drawn, with its words.
    expect(elements.word(7)).toHaveTextContent('h')
    expect(elements.drawn).toBe(3)
    expect(elements.sentence(5)).toHaveTextContent('k l m')
    elements.drawTo(99)
    expect(elements.drawn).toBe(5)
    expect(elements.paragraph(5)).toBeUndefined()
    expect([...container.children].map((p) => p.getAttribute('data-paragraph'))).toEqual(['0', '1', '2', '3', '4'])
    expect(drawnLater.mock.calls.map(([p]) => p.getAttribute('data-paragraph'))).toEqual(['2', '3', '4'])
    // Drawn in pieces or at once, the text is the same.
    const whole = document.createElement('div')
    whole.innerHTML = chapterHtml(text)
    container.querySelector('[data-words]')!.removeAttribute('data-words')
    for (const sentence of container.querySelectorAll('[data-sentence]'))
      sentence.replaceChildren(sentence.textContent ?? '')
    expect(container.innerHTML).toBe(whole.innerHTML)
  })

  it('marks a position beyond the drawn part', () => {
    const container = document.createElement('div')
    container.innerHTML = chapterHtml(text, 0, 1)
    const onParagraph = vi.fn()
    const marker = new ReadAlongMarker(text, new ChapterElements(text, container), onParagraph)
    // "l", in the last paragraph.
    marker.update(text.wordTimes.start[11])
    expect(container.querySelector('[data-index][data-active]')).toHaveTextContent('l')
    expect(onParagraph).toHaveBeenCalledWith(container.querySelector('[data-paragraph="4"]'))
  })
})

it('the page shows the first piece of a long chapter at once and the rest soon after', async () => {
  // Paragraphs of 100 words: the first piece holds DRAW_PIECE_WORDS of them.
  const paragraphs = Array.from({ length: 3 * (DRAW_PIECE_WORDS / 100) }, (_, p) => [
    Array.from({ length: 100 }, (_, w) => `w${p}.${w}`).join(' '),
  ])
  const text = buildReadAlongText(chapterDetails(paragraphs))
  const { container } = render(
    <ChapterText text={text} pane={createRef()} onParagraph={() => {}} onFigure={() => {}} />,
  )
  const host = container.querySelector('[data-testid=read-along-text]')!
  expect(host.children).toHaveLength(DRAW_PIECE_WORDS / 100)
  expect(host).not.toHaveAttribute('data-complete')
  await waitFor(() => expect(host).toHaveAttribute('data-complete'))
  expect(host.children).toHaveLength(paragraphs.length)
  expect(host.lastElementChild).toHaveTextContent(/w74\.99$/)
})
