import { memo, useLayoutEffect, useMemo, useRef, type RefObject } from 'react'
import {
  ReadAlongMarker,
  startMarkingLoop,
  PARAGRAPH_ATTR,
  SENTENCE_ATTR,
  WORD_ATTR,
} from '@/components/read-along/marking'
import { audioEngine } from '@/lib/audio-engine'
import type { ChapterImageDTO } from '@/lib/audio-utils'
import { FIGURE_SCALE, FORMULA_SCALE, type ReadAlongSentence, type ReadAlongText } from '@/lib/read-along-text'

// A chapter can hold tens of thousands of words, and the web view pays for
// every element it styles and lays out: a chapter drawn as one element per
// word takes several times longer to appear than the same text drawn as plain
// sentences. So the chapter is written out as markup with plain sentences,
// and a paragraph's words become elements of their own only when they are
// needed: when it is the spoken paragraph (to mark its words), when it comes
// near the visible part of the pane, or when the pointer reaches it. Both
// forms lay out identically. Even plain, laying out a whole long chapter
// takes a good part of a second on a slow machine, so the first paint holds
// the text up to the spoken paragraph and a few screens beyond it, and the
// rest follows in pieces, one per frame. Every text and address from the
// backend is escaped.

/** Figures carry their address here; the one click handler reads it. */
export const FIGURE_ATTR = 'data-figure'
/** Set on a paragraph once its words are elements. */
const WORDS_ATTR = 'data-words'
/** Set on the text once every paragraph is drawn. */
export const COMPLETE_ATTR = 'data-complete'

const PARAGRAPH_CLASS =
  '-mx-3 mb-3 rounded-lg px-3 py-1.5 transition-colors duration-150 hover:bg-primary/5 data-[active]:bg-primary/8'
const SENTENCE_CLASS = 'cursor-pointer rounded-sm box-decoration-clone data-[active]:bg-primary/10'
const FORMULA_CLASS = 'mx-0.5 inline-block h-auto max-w-full align-middle'
const FIGURE_BOX_CLASS = 'my-4 flex justify-center'
const FIGURE_BUTTON_CLASS =
  'block max-w-full cursor-zoom-in rounded-md outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2'
const FIGURE_CLASS = 'block h-auto max-w-full rounded-md'

/** Drawn on the text's container: the mark of the spoken word. */
export const CHAPTER_TEXT_CLASS = '[&_[data-index][data-active]]:text-[#3f5ecf]'

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' }

export function escapeHtml(value: string): string {
  return value.replace(/[&<>"']/g, (c) => ESCAPES[c])
}

function size(value: number, scale: number): string {
  const scaled = Number(value) * scale
  return Number.isFinite(scaled) && scaled > 0 ? String(Math.round(scaled * 100) / 100) : '0'
}

function imageTag(image: ChapterImageDTO, alt: string, scale: number, className: string): string {
  return (
    `<img src="${escapeHtml(String(image.url))}" alt="${alt}" width="${size(image.width, scale)}" ` +
    `height="${size(image.height, scale)}" class="${className}" draggable="false">`
  )
}

/** A sentence's content: each word followed by one space, formulas before their word. */
function sentenceContent(sentence: ReadAlongSentence, asElements: boolean): string {
  let out = ''
  for (const word of sentence.words) {
    for (const formula of word.formulas) out += imageTag(formula, 'Formula', FORMULA_SCALE, FORMULA_CLASS)
    const spoken = escapeHtml(word.text) + ' '
    out += asElements ? `<span ${WORD_ATTR}="${word.index}">${spoken}</span>` : spoken
  }
  return out
}

/** The markup of a chapter's paragraphs `from` to `to` (excluded), with plain sentences. */
export function chapterHtml(text: ReadAlongText, from = 0, to = text.paragraphs.length): string {
  const out: string[] = []
  for (const paragraph of text.paragraphs.slice(from, to)) {
    out.push(`<div ${PARAGRAPH_ATTR}="${paragraph.index}" class="${PARAGRAPH_CLASS}">`)
    for (const sentence of paragraph.sentences) {
      out.push(
        `<span ${SENTENCE_ATTR}="${sentence.index}" class="${SENTENCE_CLASS}">${sentenceContent(sentence, false)}</span>`,
      )
      for (const figure of sentence.figures) {
        out.push(
          `<span class="${FIGURE_BOX_CLASS}"><button type="button" ${FIGURE_ATTR}="${escapeHtml(String(figure.url))}" ` +
            `aria-label="Enlarge figure" class="${FIGURE_BUTTON_CLASS}">${imageTag(figure, 'Figure', FIGURE_SCALE, FIGURE_CLASS)}</button></span>`,
        )
      }
    }
    out.push('</div>')
  }
  return out.join('')
}

/** Words drawn with the first paint, from the start of the spoken paragraph on. */
export const DRAW_PIECE_WORDS = 2500
/**
 * Words drawn in each later piece. Every piece costs the web view a fixed
 * share of a frame on top of its words, so these are bigger.
 */
const LATER_PIECE_WORDS = 5000

/**
 * The end (excluded) of the paragraphs drawn from `from` on, holding at
 * least `words` words or reaching the end.
 */
export function pieceEnd(text: ReadAlongText, from: number, words = DRAW_PIECE_WORDS): number {
  let end = from
  let count = 0
  while (end < text.paragraphs.length && count < words) {
    for (const sentence of text.paragraphs[end].sentences) count += sentence.words.length
    end += 1
  }
  return end
}

/** The paragraph spoken at `ms`, or the next one after it; 0 when none. */
export function paragraphAt(text: ReadAlongText, ms: number): number {
  const ends = text.paragraphTimes.end
  let low = 0
  let high = ends.length
  while (low < high) {
    const middle = (low + high) >> 1
    if (ends[middle] <= ms) low = middle + 1
    else high = middle
  }
  return low < ends.length ? low : 0
}

/**
 * The elements of a chapter by index. The paragraphs are drawn in order:
 * asking for an element of a paragraph not drawn yet draws every paragraph
 * up to it at once. A paragraph's words are turned into elements the first
 * time any of them is asked for; they are never drawn again.
 */
export class ChapterElements {
  private readonly paragraphs: HTMLElement[] = []
  private readonly sentences: HTMLElement[]
  private readonly sentenceParagraph: Int32Array
  private readonly words: (HTMLElement | undefined)[]
  private readonly known: Uint8Array

  constructor(
    private readonly text: ReadAlongText,
    /** Holds the paragraphs drawn so far, and nothing else. */
    private readonly root: HTMLElement,
    /** Told of every paragraph drawn after this was made. */
    private readonly onDraw?: (paragraph: HTMLElement) => void,
  ) {
    this.sentences = new Array<HTMLElement>(text.sentenceCount)
    this.sentenceParagraph = new Int32Array(text.sentenceCount)
    for (const paragraph of text.paragraphs) {
      for (const sentence of paragraph.sentences) this.sentenceParagraph[sentence.index] = paragraph.index
    }
    this.words = new Array<HTMLElement | undefined>(text.wordCount)
    this.known = new Uint8Array(text.paragraphs.length)
    this.register(0)
  }

  /** How many paragraphs are drawn. */
  get drawn(): number {
    return this.paragraphs.length
  }

  /** Draws every paragraph before `end` not drawn yet. */
  drawTo(end: number): void {
    const from = this.paragraphs.length
    const to = Math.min(end, this.text.paragraphs.length)
    if (to <= from) return
    this.root.insertAdjacentHTML('beforeend', chapterHtml(this.text, from, to))
    this.register(from)
  }

  private register(from: number): void {
    const children = this.root.children
    for (let i = from; i < children.length; i++) {
      const paragraph = children[i] as HTMLElement
      this.paragraphs.push(paragraph)
      for (const sentence of paragraph.querySelectorAll<HTMLElement>(`[${SENTENCE_ATTR}]`)) {
        this.sentences[Number(sentence.getAttribute(SENTENCE_ATTR))] = sentence
      }
      if (from > 0) this.onDraw?.(paragraph)
    }
  }

  paragraph = (index: number): HTMLElement | undefined => {
    if (!(index >= 0 && index < this.text.paragraphs.length)) return undefined
    this.drawTo(index + 1)
    return this.paragraphs[index]
  }

  sentence = (index: number): HTMLElement | undefined => {
    if (!(index >= 0 && index < this.text.sentenceCount)) return undefined
    this.drawTo(this.sentenceParagraph[index] + 1)
    return this.sentences[index]
  }

  word = (index: number): HTMLElement | undefined => {
    if (!(index >= 0 && index < this.text.wordCount)) return undefined
    if (!this.words[index]) this.expand(this.text.wordParagraph[index])
    return this.words[index]
  }

  /** Turns the words of paragraph `index` into elements, once. */
  expand(index: number): void {
    const paragraph = this.paragraph(index)
    if (!paragraph || this.known[index]) return
    this.known[index] = 1
    // Drawn before, by an earlier look at the same text: only find them.
    const drawn = paragraph.hasAttribute(WORDS_ATTR)
    paragraph.setAttribute(WORDS_ATTR, '')
    for (const sentence of this.text.paragraphs[index].sentences) {
      const element = this.sentences[sentence.index]
      if (!element) continue
      if (!drawn) element.innerHTML = sentenceContent(sentence, true)
      const spans = element.querySelectorAll<HTMLElement>(`[${WORD_ATTR}]`)
      sentence.words.forEach((word, i) => (this.words[word.index] = spans[i]))
    }
  }

  /** Index of the paragraph element holding `node`, or -1. */
  paragraphOf(node: Element): number {
    const paragraph = node.closest(`[${PARAGRAPH_ATTR}]`)
    return paragraph ? Number(paragraph.getAttribute(PARAGRAPH_ATTR)) : -1
  }
}

/** How far beyond the visible part of the pane words are made ready, a pane's height either way. */
const NEAR_VIEW_MARGIN = '100% 0px'

export interface ChapterTextProps {
  text: ReadAlongText
  /** The scrolling pane around the text. */
  pane: RefObject<HTMLElement | null>
  /** The current paragraph changed (rarely: not every frame). */
  onParagraph: (element: HTMLElement | null) => void
  onFigure: (url: string) => void
}

/** The chapter's text, marked as the audio goes. Drawn once per chapter. */
export const ChapterText = memo(function ChapterText({ text, pane, onParagraph, onFigure }: ChapterTextProps) {
  const host = useRef<HTMLDivElement>(null)
  // The first paint: up to the spoken paragraph and a few screens beyond.
  const markup = useMemo(
    () => ({ __html: chapterHtml(text, 0, pieceEnd(text, paragraphAt(text, audioEngine.getPosition() * 1000))) }),
    [text],
  )

  useLayoutEffect(() => {
    const root = host.current
    if (!root) return
    let nearView: IntersectionObserver | undefined
    const elements = new ChapterElements(text, root, (paragraph) => nearView?.observe(paragraph))

    const probe = globalThis.__ORVANTIDE_PROBE__
    if (probe) {
      // After the first paint that shows the words.
      requestAnimationFrame(() => {
        const channel = new MessageChannel()
        channel.port1.onmessage = () => {
          probe.shownAt = performance.now()
        }
        channel.port2.postMessage(0)
      })
    }

    // One handler for the whole text: a word seeks to its start, playing or
    // paused staying as it was; a figure opens in the preview.
    const onClick = (event: MouseEvent) => {
      const target = event.target as Element
      const figure = target.closest(`[${FIGURE_ATTR}]`)
      if (figure) {
        onFigure(figure.getAttribute(FIGURE_ATTR) ?? '')
        return
      }
      let word = target.closest(`[${WORD_ATTR}]`)
      if (!word) {
        // Words not drawn yet: draw them and look again at the same point.
        const paragraph = elements.paragraphOf(target)
        if (paragraph < 0) return
        elements.expand(paragraph)
        word = document.elementFromPoint(event.clientX, event.clientY)?.closest(`[${WORD_ATTR}]`) ?? null
        if (!word) return
      }
      const index = Number(word.getAttribute(WORD_ATTR))
      if (index >= 0 && index < text.wordCount) audioEngine.seek(text.wordTimes.start[index] / 1000)
    }
    const onPointerOver = (event: PointerEvent) => {
      const paragraph = elements.paragraphOf(event.target as Element)
      if (paragraph >= 0) elements.expand(paragraph)
    }
    root.addEventListener('click', onClick)
    root.addEventListener('pointerover', onPointerOver)

    if (typeof IntersectionObserver !== 'undefined') {
      nearView = new IntersectionObserver(
        (entries) => {
          for (const entry of entries) {
            if (!entry.isIntersecting) continue
            elements.expand(elements.paragraphOf(entry.target))
            nearView?.unobserve(entry.target)
          }
        },
        { root: pane.current, rootMargin: NEAR_VIEW_MARGIN },
      )
      root.querySelectorAll(`[${PARAGRAPH_ATTR}]`).forEach((paragraph) => nearView?.observe(paragraph))
    }

    const marker = new ReadAlongMarker(text, elements, onParagraph)
    // Marked at the current position before the first paint, then every frame.
    marker.update(audioEngine.getPosition() * 1000)
    const stop = startMarkingLoop(marker, () => audioEngine.getPosition())

    // The rest of the text, a piece after each paint.
    let frame = 0
    let timer = 0
    const drawRest = () => {
      frame = requestAnimationFrame(() => {
        timer = window.setTimeout(() => {
          elements.drawTo(pieceEnd(text, elements.drawn, LATER_PIECE_WORDS))
          if (elements.drawn < text.paragraphs.length) drawRest()
          else complete()
        })
      })
    }
    const complete = () => {
      root.setAttribute(COMPLETE_ATTR, '')
      if (probe) probe.completeAt = performance.now()
    }
    if (elements.drawn < text.paragraphs.length) drawRest()
    else complete()

    return () => {
      cancelAnimationFrame(frame)
      window.clearTimeout(timer)
      stop()
      marker.clear()
      nearView?.disconnect()
      root.removeEventListener('click', onClick)
      root.removeEventListener('pointerover', onPointerOver)
      onParagraph(null)
    }
  }, [text, pane, onParagraph, onFigure])

  return (
    <div
      ref={host}
      data-testid="read-along-text"
      className={CHAPTER_TEXT_CLASS}
      // Written once per chapter; React leaves what is inside alone afterwards.
      dangerouslySetInnerHTML={markup}
    />
  )
})
