// Records of the audio library as the backend sends them, and the small pure
// questions every view asks of them. Field names are the backend's own.

export const DEFAULT_TITLE = 'Untitled'

export interface TagDTO {
  label: string
  /** 7-character hex colour such as "#FF6900". */
  color: string
}

export interface ChapterDTO {
  chapter_id: string
  title: string
  children: ChapterDTO[]
  /** Null while only the preview exists. */
  audio_url: string | null
  audio_url_status: string
  audio_preview_url: string
  audio_preview_url_status: string
  estimated_audio_ms: number
  word_count: number
  size: string
}

export interface ChaptersDTO {
  children: ChapterDTO[]
  num_pages: number
  pdf_title: string
}

export interface AudioConversionDTO {
  audioURL: string
  chapters?: ChaptersDTO | null
  conversionStatus: string
  conversionTaskId?: string | null
  conversionURLOriginal: string
  conversionWordCount?: number | null
  documentType?: string | null
  id: string
  startTime: number
  updated_at_ms: number
  voice: string
  language?: string | null
}

export interface AudioItemDTO {
  title?: string | null
  author?: string | null
  text?: string | null
  tags: TagDTO[]
  description?: string | null
  status: string
  dateAdded: string
  audioConversionID: string
  audioConversion: AudioConversionDTO
  audioURL: string
  cover_img: string
  updated_at_ms: number
  language: string
}

export type ProcessingItemStatus =
  | 'initializing'
  | 'downloadedPDF'
  | 'completedExtraction'
  | 'incomplete'
  | 'complete'
  | 'deleted'
  | 'Error'
  | 'Error_Not_Enough_Credit'

export interface ProcessingQueueItemDTO {
  id: string
  /** The backend may send states this client does not know. */
  status: ProcessingItemStatus | (string & {})
  title?: string
}

export interface WordTimestampDTO {
  start_ms: number
  end_ms: number
  text: string
  page: number
}

export interface SentenceTimestampDTO {
  start_ms: number
  end_ms: number
  word_timestamps: WordTimestampDTO[]
}

export interface ParagraphTimestampDTO {
  start_ms: number
  end_ms: number
  sentence_timestamps: SentenceTimestampDTO[]
}

export interface ChapterTimestampsDTO {
  start_ms: number
  end_ms: number
  paragraph_timestamps: ParagraphTimestampDTO[]
}

export interface ChapterImageDTO {
  type: 'figure' | 'formula'
  url: string
  width: number
  height: number
  /** Zero-based index over all words of the chapter. */
  word_index: number
}

export interface ChapterDetailsDTO {
  id: string
  text: string
  is_preview: boolean
  updated_at_ms: number
  images: ChapterImageDTO[]
  timestamps: ChapterTimestampsDTO
}

export function sameTag(a: TagDTO, b: TagDTO): boolean {
  return a.label === b.label && a.color === b.color
}

export function isChapterBased(item: AudioItemDTO): boolean {
  const chapters = item.audioConversion.chapters
  return chapters != null && chapters.children.length > 0
}

/** Depth-first, each chapter before its sub-chapters. */
/**
 * The entry after `chapter` in reading order; the first one when `chapter`
 * is not in the item; undefined after the last.
 */
export function nextChapter(item: AudioItemDTO, chapter: ChapterDTO): ChapterDTO | undefined {
  const chapters = flatChildren(item.audioConversion.chapters)
  return chapters[chapters.findIndex((entry) => entry.chapter_id === chapter.chapter_id) + 1]
}

export function flatChildren(chapters: ChaptersDTO | null | undefined): ChapterDTO[] {
  const out: ChapterDTO[] = []
  const walk = (list: ChapterDTO[]) => {
    for (const chapter of list) {
      out.push(chapter)
      walk(chapter.children)
    }
  }
  if (chapters) walk(chapters.children)
  return out
}

export function getAudioUrl(item: AudioItemDTO, chapter?: ChapterDTO | null): string {
  if (!isChapterBased(item)) return item.audioConversion.audioURL
  const target = chapter ?? item.audioConversion.chapters!.children[0]
  return target.audio_url ?? target.audio_preview_url
}

export const AUDIO_DURATION_KEY_PREFIX = 'audio-duration-'

/** Durations are remembered per playable URL, so a preview's never stands in for the full audio. */
export function audioDurationKey(url: string): string {
  return AUDIO_DURATION_KEY_PREFIX + url
}

function readStoredDuration(key: string): number | undefined {
  try {
    const stored = localStorage.getItem(key)
    if (stored === null) return undefined
    const ms = Number(stored)
    return Number.isFinite(ms) && ms > 0 ? ms : undefined
  } catch {
    return undefined
  }
}

export function setRealAudioDurationMs(
  item: AudioItemDTO,
  chapter: ChapterDTO | null | undefined,
  durationMs: number,
): void {
  if (!(durationMs > 0)) return
  try {
    localStorage.setItem(audioDurationKey(getAudioUrl(item, chapter)), String(Math.round(durationMs)))
  } catch {
    // Storage full or unavailable: the estimate keeps being shown.
  }
}

export function getAudioDurationMs(item: AudioItemDTO, chapter?: ChapterDTO | null): number {
  const stored = readStoredDuration(audioDurationKey(getAudioUrl(item, chapter)))
  if (stored !== undefined) return stored
  return chapter ? chapter.estimated_audio_ms : 0
}

const STATUS_LABELS: Record<ProcessingItemStatus, string> = {
  initializing: 'Initializing',
  downloadedPDF: 'Downloaded PDF',
  completedExtraction: 'Generating Audio',
  incomplete: 'In progress',
  complete: 'Completed',
  deleted: 'Deleted',
  Error: 'An error occurred',
  Error_Not_Enough_Credit: 'Not enough credit',
}

/** The label of a queue status; undefined for a status this client does not know. */
export function processingItemStatusString(status: string | null | undefined): string | undefined {
  if (status == null || !Object.hasOwn(STATUS_LABELS, status)) return undefined
  return STATUS_LABELS[status as ProcessingItemStatus]
}

const IN_PROGRESS = new Set<string>(['initializing', 'downloadedPDF', 'completedExtraction', 'incomplete'])

export function isProcessingItemStatusInProgress(status?: string | null): boolean {
  return status != null && IN_PROGRESS.has(status)
}

/** Queue entries the library shows: everything not finished or deleted, in queue order. */
export function visibleProcessingItems(queue: ProcessingQueueItemDTO[] | undefined): ProcessingQueueItemDTO[] {
  return (queue ?? []).filter((entry) => entry.status !== 'complete' && entry.status !== 'deleted')
}

export type ActiveTextLevel = 'sentence' | 'paragraph'

// Start included, end excluded.
function contains(span: { start_ms: number; end_ms: number }, ms: number): boolean {
  return span.start_ms <= ms && ms < span.end_ms
}

function sentenceText(sentence: SentenceTimestampDTO): string {
  return sentence.word_timestamps.map((word) => word.text).join(' ')
}

/**
 * The sentence or paragraph being narrated at `ms`, or null between them.
 * A plain scan: it runs on every display frame and chapters are small.
 */
export function findActiveText(
  details: ChapterDetailsDTO | null | undefined,
  ms: number,
  level: ActiveTextLevel,
): string | null {
  if (!details) return null
  const paragraph = details.timestamps.paragraph_timestamps.find((p) => contains(p, ms))
  if (!paragraph) return null
  if (level === 'paragraph') return paragraph.sentence_timestamps.map(sentenceText).join(' ')
  const sentence = paragraph.sentence_timestamps.find((s) => contains(s, ms))
  return sentence ? sentenceText(sentence) : null
}

/** "No chapters", "1 chapter", "n chapters", counting every level of the tree. */
export function chapterCountText(item: AudioItemDTO): string {
  const count = flatChildren(item.audioConversion.chapters).length
  if (count === 0) return 'No chapters'
  if (count === 1) return '1 chapter'
  return `${count} chapters`
}
