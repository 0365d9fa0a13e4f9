import { memo, useLayoutEffect, useMemo, useRef, type RefObject } from 'react'
import { ReadAlongMarker, startMarkingLoop, PARAGRAPH_ATTR, SENTENCE_ATTR, WORD_ATTR } from '@/components/read-along/marking'
import { audioEngine } from '@/lib/audio-engine'
import type { ChapterImageDTO } from '@/lib/audio-utils'
import { FIGURE_SCALE, FORMULA_SCALE, type ReadAlongSentence, type ReadAlongText } from '@/lib/read-along-text'

// A chapter can hold tens of thousands of words, and the web view pays for
// every element it styles and lays out: a chapter drawn as one element per
// word takes several times longer to appear than the same text drawn as plain
// sentences. So the chapter is written out once as markup with plain
// sentences, and a paragraph's words become elements of their own only when
// they are needed: when it is the spoken paragraph (to mark its words), when
// it comes near the visible part of the pane, or when the pointer reaches it.
// Both forms lay out identically. Every text and address from the backend is
// escaped.

/** Figures carry their address here; the one click handler reads it. */
export const FIGURE_ATTR = 'data-figure'
/** Set on a paragraph once its words are elements. */
const WORDS_ATTR = 'data-words'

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

/** The markup of a chapter's text, with plain sentences. */
export function chapterHtml(text: ReadAlongText): string {
  const out: string[] = []
  for (const paragraph of text.paragraphs) {
    out.push(`<div ${PARAGRAPH_ATTR}="${paragraph.index}" class="${PARAGRAPH_CLASS}">`)
    for (const sentence of paragraph.sentences) {
      out.push(`<span ${SENTENCE_ATTR}="${sentence.index}" class="${SENTENCE_CLASS}">${sentenceContent(sentence, false)}</span>`)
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

/**
 * The elements of a drawn chapter by index. A paragraph's words are turned
 * into elements the first time any of them is asked for; they are never
 * drawn again.
 */
export class ChapterElements {
  private readonly paragraphs: NodeListOf<HTMLElement>
  private readonly sentences: NodeListOf<HTMLElement>
  private readonly words: (HTMLElement | undefined)[]
  private readonly known: Uint8Array

  constructor(
    private readonly text: ReadAlongText,
    root: ParentNode,
  ) {
    this.paragraphs = root.querySelectorAll(`[${PARAGRAPH_ATTR}]`)
    this.sentences = root.querySelectorAll(`[${SENTENCE_ATTR}]`)
    this.words = new Array<HTMLElement | undefined>(text.wordCount)
    this.known = new Uint8Array(text.paragraphs.length)
  }

  paragraph = (index: number): HTMLElement | undefined => this.paragraphs[index]

  sentence = (index: number): HTMLElement | undefined => this.sentences[index]

  word = (index: number): HTMLElement | undefined => {
    if (!(index >= 0 && index < this.text.wordCount)) return undefined
    if (!this.words[index]) this.expand(this.text.wordParagraph[index])
    return this.words[index]
  }

  /** Turns the words of paragraph `index` into elements, once. */
  expand(index: number): void {
    const paragraph = this.paragraphs[index]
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
  const markup = useMemo(() => ({ __html: chapterHtml(text) }), [text])

  useLayoutEffect(() => {
    const root = host.current
    if (!root) return
    const elements = new ChapterElements(text, root)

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

    let nearView: IntersectionObserver | undefined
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
    return () => {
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
