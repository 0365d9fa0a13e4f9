import type { ChapterDetailsDTO, ChapterImageDTO } from '@/lib/audio-utils'

// The read-along text of one chapter, laid out once per chapter: the blocks
// the page draws, and flat timing tables that the per-frame marking searches
// by index instead of walking the nested records.

export const FORMULA_SCALE = 1.4
export const FIGURE_SCALE = 1.3

export interface ReadAlongWord {
  /** Chapter-wide word index. */
  index: number
  text: string
  /** Formulas standing immediately before this word, in images-list order. */
  formulas: ChapterImageDTO[]
}

export interface ReadAlongSentence {
  /** Chapter-wide sentence index. */
  index: number
  words: ReadAlongWord[]
  /** Figures shown after this sentence, in images-list order. */
  figures: ChapterImageDTO[]
}

export interface ReadAlongParagraph {
  index: number
  sentences: ReadAlongSentence[]
}

/** Start (included) and end (excluded) of every entry of one level, in reading order. */
export interface TimingTable {
  start: Float64Array
  end: Float64Array
}

export interface ReadAlongText {
  paragraphs: ReadAlongParagraph[]
  wordCount: number
  sentenceCount: number
  /** Paragraph index of every word. */
  wordParagraph: Int32Array
  paragraphTimes: TimingTable
  sentenceTimes: TimingTable
  wordTimes: TimingTable
}

function table(size: number): TimingTable {
  return { start: new Float64Array(size), end: new Float64Array(size) }
}

export function buildReadAlongText(details: ChapterDetailsDTO): ReadAlongText {
  const source = details.timestamps?.paragraph_timestamps ?? []

  let wordCount = 0
  let sentenceCount = 0
  for (const paragraph of source) {
    for (const sentence of paragraph.sentence_timestamps) {
      sentenceCount += 1
      wordCount += sentence.word_timestamps.length
    }
  }

  const paragraphTimes = table(source.length)
  const sentenceTimes = table(sentenceCount)
  const wordTimes = table(wordCount)
  const words: ReadAlongWord[] = new Array(wordCount)
  // Sentence of every word, so an image finds its sentence by its word index.
  const sentenceOfWord = new Int32Array(wordCount)
  const wordParagraph = new Int32Array(wordCount)
  const sentences: ReadAlongSentence[] = new Array(sentenceCount)

  let w = 0
  let s = 0
  const paragraphs = source.map((paragraph, p) => {
    paragraphTimes.start[p] = paragraph.start_ms
    paragraphTimes.end[p] = paragraph.end_ms
    return {
      index: p,
      sentences: paragraph.sentence_timestamps.map((sentence) => {
        sentenceTimes.start[s] = sentence.start_ms
        sentenceTimes.end[s] = sentence.end_ms
        const built: ReadAlongSentence = {
          index: s,
          figures: [],
          words: sentence.word_timestamps.map((word) => {
            wordTimes.start[w] = word.start_ms
            wordTimes.end[w] = word.end_ms
            sentenceOfWord[w] = s
            wordParagraph[w] = p
            const entry = { index: w, text: word.text, formulas: [] }
            words[w] = entry
            w += 1
            return entry
          }),
        }
        sentences[s] = built
        s += 1
        return built
      }),
    }
  })

  // One pass in list order keeps the images list's order within every word
  // and sentence. An index outside every sentence's range is left out.
  for (const image of details.images ?? []) {
    const at = image.word_index
    if (!(at >= 0 && at < wordCount)) continue
    if (image.type === 'formula') {
      // A formula stands before the word with exactly that index.
      if (Number.isInteger(at)) words[at].formulas.push(image)
    } else if (image.type === 'figure') {
      sentences[sentenceOfWord[Math.floor(at)]].figures.push(image)
    }
  }

  return { paragraphs, wordCount, sentenceCount, wordParagraph, paragraphTimes, sentenceTimes, wordTimes }
}

/**
 * Index of the entry whose interval holds `ms` (start included, end
 * excluded), or -1. Entries are in reading order, so their starts rise: the
 * candidate is the last one that has started, found by binary search.
 */
export function findActiveIndex(times: TimingTable, ms: number): number {
  const { start, end } = times
  let lo = 0
  let hi = start.length - 1
  let found = -1
  while (lo <= hi) {
    const mid = (lo + hi) >> 1
    if (start[mid] <= ms) {
      found = mid
      lo = mid + 1
    } else {
      hi = mid - 1
    }
  }
  // An empty entry (end == start) sharing its start with the one before it
  // must not hide that one.
  while (found >= 0 && !(ms < end[found])) {
    if (found > 0 && start[found - 1] === start[found]) found -= 1
    else return -1
  }
  return found
}

/**
 * Follows the position from frame to frame: the entry of the last frame and
 * the one after it are checked first; only a jump searches. Gives the same
 * answers as `findActiveIndex`.
 */
export class ActiveCursor {
  private last = -1

  constructor(private readonly times: TimingTable) {}

  find(ms: number): number {
    const last = this.last
    if (last >= 0 && this.latestHolds(last, ms)) return last
    if (this.latestHolds(last + 1, ms)) {
      this.last = last + 1
      return last + 1
    }
    // In the gap after the last entry, before the next one starts.
    const { start, end } = this.times
    if (last >= 0 && ms >= end[last] && ms >= start[last] && (last + 1 >= start.length || ms < start[last + 1])) {
      return -1
    }
    const found = findActiveIndex(this.times, ms)
    if (found >= 0) this.last = found
    return found
  }

  /** Entry `i` holds `ms` and is the last one to have started. */
  private latestHolds(i: number, ms: number): boolean {
    const { start, end } = this.times
    return i < start.length && start[i] <= ms && ms < end[i] && (i + 1 >= start.length || ms < start[i + 1])
  }
}
