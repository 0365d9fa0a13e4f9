import { describe, expect, it, vi } from 'vitest'
import { ChapterElements, chapterHtml } from '@/components/read-along/chapter-text'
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
    paragraph: [...container.querySelectorAll('[data-paragraph][data-active]')].map((e) => e.getAttribute('data-paragraph')),
    sentence: [...container.querySelectorAll('[data-sentence][data-active]')].map((e) => e.getAttribute('data-sentence')),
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
    expect([...container.querySelectorAll('[data-index]')].map((w) => w.getAttribute('data-index'))).toEqual(['0', '1', '2', '3', '4'])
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
    expect([...container.querySelectorAll('[data-index]')].map((w) => w.textContent)).toEqual(['a<b>x</b> ', '& ', '"q" '])
    expect(container.querySelector('b, script, [onerror]')).toBeNull()
    expect(container.querySelector('[data-figure]')).toHaveAttribute('data-figure', 'https://media.test/f.png" onerror="alert(1)')
  })
})
