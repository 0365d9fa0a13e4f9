import { format, formatRelative } from 'date-fns'
import { enUS } from 'date-fns/locale'
import type { ChapterDetailsDTO } from '@/lib/audio-utils'

/** A note as the backend keeps it; field names are the backend's own. */
export interface Note {
  /** Absent until the backend has stored the note. */
  id?: string
  audio_conversion_id: string
  user_id: string
  title: string
  body: string
  chapter_id?: string
  /** May have a fractional part. */
  chapter_audio_offset_ms?: number
  created_at_ms?: number
  updated_at_ms?: number
  deleted_at_ms?: number
}

/**
 * "today at 3:05 PM", "last Monday at …", "04/29/2024" further out. A note
 * without the time is shown as of now.
 */
export function formatNoteTime(ms: number | null | undefined, now: Date = new Date()): string {
  return formatRelative(ms ?? now, now, { locale: enUS })
}

/** "April 29th, 2024 at 3:05:09 PM", local time. */
export function formatLongDate(ms: number | null | undefined, now: Date = new Date()): string {
  return format(ms ?? now, "MMMM do, yyyy 'at' h:mm:ss a", { locale: enUS })
}

/** Whole minutes (at least two digits, no upper limit) and seconds: "105:00". */
export function formatMilliseconds(ms: number): string {
  const seconds = Math.floor(ms / 1000)
  const minutes = Math.floor(seconds / 60)
  return `${String(minutes).padStart(2, '0')}:${String(seconds % 60).padStart(2, '0')}`
}

export function escapeCsvValue(text: string): string {
  if (!/[",\n]/.test(text)) return text
  return `"${text.replaceAll('"', '""')}"`
}

// ---------------------------------------------------------------------------
// Export
// ---------------------------------------------------------------------------

export type ExportFormat = 'CSV' | 'TXT'

export type PossibleColumn = 'Title' | 'Body' | 'Created At' | 'Updated At' | 'Timestamp' | 'Paragraph' | 'Page'

/** Column order of every export. */
export const POSSIBLE_COLUMNS: readonly PossibleColumn[] = [
  'Title',
  'Body',
  'Created At',
  'Updated At',
  'Timestamp',
  'Paragraph',
  'Page',
]

export interface ExportChoices {
  format: ExportFormat
  includePage: boolean
  includeParagraph: boolean
  includeUpdatedAt: boolean
  includeCreatedAt: boolean
  includeTimestamp: boolean
  /** The advanced options area. */
  optionsOpen: boolean
}

export const INITIAL_EXPORT_CHOICES: ExportChoices = {
  format: 'CSV',
  includePage: false,
  includeParagraph: true,
  includeUpdatedAt: true,
  includeCreatedAt: true,
  includeTimestamp: true,
  optionsOpen: false,
}

export function includedColumns(choices: ExportChoices): PossibleColumn[] {
  const switches: Record<PossibleColumn, boolean> = {
    Title: true,
    Body: true,
    'Created At': choices.includeCreatedAt,
    'Updated At': choices.includeUpdatedAt,
    Timestamp: choices.includeTimestamp,
    Paragraph: choices.includeParagraph,
    Page: choices.includePage,
  }
  return POSSIBLE_COLUMNS.filter((column) => switches[column])
}

export interface ParagraphAndPage {
  /** Counted from 1; "0" when no paragraph holds the offset. */
  paragraph: string
  page: string
}

/**
 * The paragraph that holds a position. Both ends count here, unlike the
 * read-along marking: a note taken on a paragraph's last instant belongs to it.
 */
export function paragraphAndPage(details: ChapterDetailsDTO, offsetMs: number): ParagraphAndPage {
  const paragraphs = details.timestamps.paragraph_timestamps
  const index = paragraphs.findIndex((p) => p.start_ms <= offsetMs && offsetMs <= p.end_ms)
  if (index < 0) return { paragraph: '0', page: '' }
  const firstWord = paragraphs[index].sentence_timestamps[0]?.word_timestamps[0]
  return { paragraph: String(index + 1), page: firstWord ? String(firstWord.page) : '' }
}

/** Has a position that the chapter's timings can place. */
function isPlaced(note: Note): note is Note & { chapter_id: string; chapter_audio_offset_ms: number } {
  return Boolean(note.chapter_id) && note.chapter_audio_offset_ms != null
}

export type ChapterDetailsSource = (audioConversionId: string, chapterId: string) => Promise<ChapterDetailsDTO>

/**
 * Every note's values for the given columns. Chapter details are read only
 * when a paragraph or page column asks for them, once per chapter; a failed
 * read rejects the whole computation.
 */
export async function exportRows(
  notes: readonly Note[],
  columns: readonly PossibleColumn[],
  chapterDetails: ChapterDetailsSource,
  now: Date = new Date(),
): Promise<string[][]> {
  const needsChapter = columns.includes('Paragraph') || columns.includes('Page')
  const fetches = new Map<string, Promise<ChapterDetailsDTO>>()
  const detailsOf = (note: Note & { chapter_id: string }) => {
    const key = JSON.stringify([note.audio_conversion_id, note.chapter_id])
    let pending = fetches.get(key)
    if (!pending) {
      pending = chapterDetails(note.audio_conversion_id, note.chapter_id)
      fetches.set(key, pending)
    }
    return pending
  }

  return Promise.all(
    notes.map(async (note) => {
      let placed: ParagraphAndPage = { paragraph: '', page: '' }
      if (needsChapter && isPlaced(note)) placed = paragraphAndPage(await detailsOf(note), note.chapter_audio_offset_ms)
      return columns.map((column) => {
        switch (column) {
          case 'Title':
            return note.title
          case 'Body':
            return note.body
          case 'Created At':
            return formatLongDate(note.created_at_ms, now)
          case 'Updated At':
            return formatLongDate(note.updated_at_ms, now)
          case 'Timestamp':
            return note.chapter_audio_offset_ms == null ? '' : formatMilliseconds(note.chapter_audio_offset_ms)
          case 'Paragraph':
            return placed.paragraph
          case 'Page':
            return placed.page
        }
      })
    }),
  )
}

/**
 * CSV: a header line that always ends with a line feed, then one line per
 * note, no line feed after the last. TXT: "Column: value" lines per note,
 * notes separated by an empty line, nothing quoted.
 */
export function exportText(
  formatName: ExportFormat,
  columns: readonly PossibleColumn[],
  rows: readonly string[][],
): string {
  if (formatName === 'CSV') {
    const line = (values: readonly string[]) => values.map(escapeCsvValue).join(',')
    return `${line(columns)}\n${rows.map(line).join('\n')}`
  }
  return rows.map((values) => columns.map((column, i) => `${column}: ${values[i]}`).join('\n')).join('\n\n')
}
