import { ActiveCursor, type ReadAlongText, type TimingTable } from '@/lib/read-along-text'

/**
 * Opt-in measurements for the speed benchmark: present only when the
 * benchmark has put it on the global object.
 */
export interface ReadAlongProbe {
  /** Milliseconds of marking work, one entry per display frame. */
  marking: number[]
  /** When the pane first had the chapter's details. */
  detailsAt?: number
  /** After the first paint that shows the chapter's words. */
  shownAt?: number
  /** When the whole chapter's text was drawn. */
  completeAt?: number
}

declare global {
  var __ORVANTIDE_PROBE__: ReadAlongProbe | undefined
}

// What the text's elements carry: word index (also what a click seeks by),
// sentence index, paragraph index, and the mark of an active one.
export const WORD_ATTR = 'data-index'
export const SENTENCE_ATTR = 'data-sentence'
export const PARAGRAPH_ATTR = 'data-paragraph'
export const ACTIVE_ATTR = 'data-active'

/** The element of the entry with an index, of one level of the text. */
export type ElementAt = (index: number) => Element | undefined

class Level {
  private readonly cursor
  private current = -1
  private element: Element | undefined

  constructor(
    times: TimingTable,
    private readonly elementAt: ElementAt,
  ) {
    this.cursor = new ActiveCursor(times)
  }

  find(ms: number): number {
    return this.cursor.find(ms)
  }

  /** Moves the mark; true when it moved. Only the old and the new element are touched. */
  mark(index: number): boolean {
    if (index === this.current) return false
    this.element?.removeAttribute(ACTIVE_ATTR)
    this.element = index >= 0 ? this.elementAt(index) : undefined
    this.element?.setAttribute(ACTIVE_ATTR, '')
    this.current = index
    return true
  }

  marked(): HTMLElement | null {
    return (this.element as HTMLElement | undefined) ?? null
  }
}

export interface TextElements {
  paragraph: ElementAt
  sentence: ElementAt
  word: ElementAt
}

/** Marks the paragraph, sentence and word being spoken in a chapter's drawn text. */
export class ReadAlongMarker {
  private readonly paragraphs: Level
  private readonly sentences: Level
  private readonly words: Level

  constructor(
    text: ReadAlongText,
    elements: TextElements,
    /** Called when the current paragraph changes (rarely: not every frame). */
    private readonly onParagraph: (element: HTMLElement | null) => void,
  ) {
    this.paragraphs = new Level(text.paragraphTimes, elements.paragraph)
    this.sentences = new Level(text.sentenceTimes, elements.sentence)
    this.words = new Level(text.wordTimes, elements.word)
  }

  /** `ms`: the playback position in milliseconds. */
  update(ms: number): void {
    const paragraph = this.paragraphs.find(ms)
    // Outside every paragraph nothing is marked at all.
    const inText = paragraph >= 0
    this.sentences.mark(inText ? this.sentences.find(ms) : -1)
    this.words.mark(inText ? this.words.find(ms) : -1)
    if (this.paragraphs.mark(paragraph)) this.onParagraph(this.paragraphs.marked())
  }

  /** Takes every mark away. */
  clear(): void {
    this.sentences.mark(-1)
    this.words.mark(-1)
    this.paragraphs.mark(-1)
  }
}

/**
 * Runs `marker` on every display frame with the position `positionSec`
 * reads, until the returned stop function is called. A frame whose position
 * equals the last one's does nothing.
 */
export function startMarkingLoop(marker: ReadAlongMarker, positionSec: () => number): () => void {
  let frame = 0
  let lastMs = Number.NaN
  const tick = () => {
    frame = requestAnimationFrame(tick)
    const probe = globalThis.__ORVANTIDE_PROBE__
    const began = probe ? performance.now() : 0
    const ms = positionSec() * 1000
    if (ms !== lastMs) {
      lastMs = ms
      marker.update(ms)
    }
    probe?.marking.push(performance.now() - began)
  }
  frame = requestAnimationFrame(tick)
  return () => cancelAnimationFrame(frame)
}
