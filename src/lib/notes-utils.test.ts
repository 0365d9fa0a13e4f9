import { describe, expect, it, vi } from 'vitest'
import type { ChapterDetailsDTO, ParagraphTimestampDTO } from '@/lib/audio-utils'
import {
  escapeCsvValue,
  exportRows,
  exportText,
  formatLongDate,
  formatMilliseconds,
  formatNoteTime,
  includedColumns,
  INITIAL_EXPORT_CHOICES,
  type Note,
  type PossibleColumn,
} from '@/lib/notes-utils'

// Monday, April 29th 2024, noon local time.
const NOW = new Date(2024, 3, 29, 12, 0, 0)
const at = (dayOffset: number, h = 15, m = 5, s = 9) => new Date(2024, 3, 29 + dayOffset, h, m, s).getTime()

describe('relative note time', () => {
  it.each([
    [-8, '04/21/2024'],
    [-7, '04/22/2024'],
    [-6, 'last Tuesday at 3:05 PM'],
    [-2, 'last Saturday at 3:05 PM'],
    [-1, 'yesterday at 3:05 PM'],
    [0, 'today at 3:05 PM'],
    [1, 'tomorrow at 3:05 PM'],
    [2, 'Wednesday at 3:05 PM'],
    [6, 'Sunday at 3:05 PM'],
    [7, '05/06/2024'],
  ])('%i days away reads %j', (days, text) => {
    expect(formatNoteTime(at(days), NOW)).toBe(text)
  })

  it('counts calendar days, not 24-hour spans', () => {
    const justAfterMidnight = new Date(2024, 3, 29, 0, 1)
    expect(formatNoteTime(at(-1, 23, 59), justAfterMidnight)).toBe('yesterday at 11:59 PM')
    expect(formatNoteTime(at(-7, 23, 59), justAfterMidnight)).toBe('04/22/2024')
  })

  it('shows a note without the time as of now', () => {
    expect(formatNoteTime(undefined, NOW)).toBe('today at 12:00 PM')
  })
})

describe('long date', () => {
  it.each([
    [1, 'March 1st'],
    [2, 'March 2nd'],
    [3, 'March 3rd'],
    [4, 'March 4th'],
    [11, 'March 11th'],
    [12, 'March 12th'],
    [13, 'March 13th'],
    [21, 'March 21st'],
    [22, 'March 22nd'],
    [23, 'March 23rd'],
    [31, 'March 31st'],
  ])('day %i is %s', (day, text) => {
    expect(formatLongDate(new Date(2024, 2, day, 15, 5, 9).getTime())).toBe(`${text}, 2024 at 3:05:09 PM`)
  })

  it('writes the hour without a leading zero, midnight as 12 AM, and now for a missing time', () => {
    expect(formatLongDate(new Date(2024, 3, 29, 0, 7, 3).getTime())).toBe('April 29th, 2024 at 12:07:03 AM')
    expect(formatLongDate(undefined, NOW)).toBe('April 29th, 2024 at 12:00:00 PM')
  })
})

describe('formatMilliseconds', () => {
  it.each([
    [0, '00:00'],
    [999.9, '00:00'],
    [59_999, '00:59'],
    [65_432.5, '01:05'],
    [600_000, '10:00'],
    [105 * 60_000, '105:00'],
  ])('%d ms is %s', (ms, text) => {
    expect(formatMilliseconds(ms)).toBe(text)
  })
})

describe('escapeCsvValue', () => {
  it.each([
    ['plain', 'plain'],
    ['', ''],
    ['A, B', '"A, B"'],
    ['two\nlines', '"two\nlines"'],
    ['She said "hi"', '"She said ""hi"""'],
    ["it's; fine", "it's; fine"],
  ])('%j becomes %j', (text, escaped) => {
    expect(escapeCsvValue(text)).toBe(escaped)
  })
})

// Paragraph 2 ends where 3 begins; 3 has no words; a gap between 1 and 2.
const paragraph = (start: number, end: number, page: number | null): ParagraphTimestampDTO => ({
  start_ms: start,
  end_ms: end,
  sentence_timestamps:
    page === null
      ? []
      : [{ start_ms: start, end_ms: end, word_timestamps: [{ start_ms: start, end_ms: end, text: 'word', page }] }],
})
const details: ChapterDetailsDTO = {
  id: 'c1',
  text: '',
  is_preview: false,
  updated_at_ms: 0,
  images: [],
  timestamps: {
    start_ms: 0,
    end_ms: 12_000,
    paragraph_timestamps: [paragraph(0, 4000, 3), paragraph(5000, 9000, 4), paragraph(9000, 12_000, null)],
  },
}

const CREATED = new Date(2024, 3, 1, 9, 30, 0).getTime()
const UPDATED = new Date(2024, 3, 2, 21, 15, 45).getTime()

function note(overrides: Partial<Note> = {}): Note {
  return {
    id: 'n1',
    audio_conversion_id: 'a1',
    user_id: 'u1',
    title: 'Meeting',
    body: 'A, B',
    created_at_ms: CREATED,
    updated_at_ms: UPDATED,
    ...overrides,
  }
}

const ALL: PossibleColumn[] = ['Title', 'Body', 'Created At', 'Updated At', 'Timestamp', 'Paragraph', 'Page']

describe('export', () => {
  it('at the initial choices gives CSV with a quoted "A, B" body and no Page column', async () => {
    const columns = includedColumns(INITIAL_EXPORT_CHOICES)
    const source = vi.fn(async () => details)
    const rows = await exportRows([note({ chapter_id: 'c1', chapter_audio_offset_ms: 1500 })], columns, source)
    expect(exportText(INITIAL_EXPORT_CHOICES.format, columns, rows)).toBe(
      'Title,Body,Created At,Updated At,Timestamp,Paragraph\n' +
        // The dates hold commas too.
        'Meeting,"A, B","April 1st, 2024 at 9:30:00 AM","April 2nd, 2024 at 9:15:45 PM",00:01,1',
    )
  })

  it.each([
    { name: 'the start of the first paragraph', offset: 0, values: ['00:00', '1', '3'] },
    { name: "exactly a paragraph's end", offset: 9000, values: ['00:09', '2', '4'] },
    { name: 'a gap between paragraphs', offset: 4500, values: ['00:04', '0', ''] },
    { name: 'a paragraph without words', offset: 10_000, values: ['00:10', '3', ''] },
    { name: 'after the last paragraph', offset: 12_001, values: ['00:12', '0', ''] },
  ])('a note at $name: Timestamp, Paragraph, Page = $values', async ({ offset, values }) => {
    const [row] = await exportRows(
      [note({ chapter_id: 'c1', chapter_audio_offset_ms: offset })],
      ALL,
      async () => details,
    )
    expect(row.slice(4)).toEqual(values)
  })

  it('leaves Timestamp, Paragraph and Page empty for a note without chapter, and fetches nothing for it', async () => {
    const source = vi.fn(async () => details)
    const [row] = await exportRows([note()], ALL, source)
    expect(row.slice(4)).toEqual(['', '', ''])
    expect(source).not.toHaveBeenCalled()
  })

  it('reads each chapter once, and none when neither Paragraph nor Page is wanted', async () => {
    const notes = [
      note({ id: 'n1', chapter_id: 'c1', chapter_audio_offset_ms: 0 }),
      note({ id: 'n2', chapter_id: 'c1', chapter_audio_offset_ms: 6000 }),
      note({ id: 'n3', audio_conversion_id: 'a2', chapter_id: 'c1', chapter_audio_offset_ms: 0 }),
    ]
    const source = vi.fn(async () => details)
    const rows = await exportRows(notes, ALL, source)
    expect(source.mock.calls).toEqual([
      ['a1', 'c1'],
      ['a2', 'c1'],
    ])
    expect(rows.map((row) => row[5])).toEqual(['1', '2', '1'])

    source.mockClear()
    await exportRows(notes, ['Title', 'Body', 'Timestamp'], source)
    expect(source).not.toHaveBeenCalled()
  })

  it('fails as a whole when a chapter cannot be read', async () => {
    const source = vi.fn(async (_audio: string, chapter: string) => {
      if (chapter === 'gone') throw new Error('404')
      return details
    })
    const notes = [
      note({ chapter_id: 'c1', chapter_audio_offset_ms: 0 }),
      note({ chapter_id: 'gone', chapter_audio_offset_ms: 0 }),
    ]
    await expect(exportRows(notes, ALL, source)).rejects.toThrow('404')
  })

  it('doubles quotes inside a quoted CSV value and quotes bodies with line feeds', () => {
    expect(exportText('CSV', ['Title', 'Body'], [['Quote', 'She said "hi"\nthen left']])).toBe(
      'Title,Body\nQuote,"She said ""hi""\nthen left"',
    )
  })

  it('ends the CSV header with a line feed even without notes; TXT without notes is empty', () => {
    expect(exportText('CSV', ['Title', 'Body'], [])).toBe('Title,Body\n')
    expect(exportText('TXT', ['Title', 'Body'], [])).toBe('')
  })

  it('writes TXT as seven unquoted lines per note with Page on, notes separated by one empty line', async () => {
    const notes = [
      note({ id: 'n1', chapter_id: 'c1', chapter_audio_offset_ms: 0 }),
      note({ id: 'n2', title: 'Second', body: 'x, "y"', chapter_id: 'c1', chapter_audio_offset_ms: 6000 }),
    ]
    const rows = await exportRows(notes, ALL, async () => details)
    const lines = exportText('TXT', ALL, rows).split('\n')
    expect(lines).toEqual([
      'Title: Meeting',
      'Body: A, B',
      'Created At: April 1st, 2024 at 9:30:00 AM',
      'Updated At: April 2nd, 2024 at 9:15:45 PM',
      'Timestamp: 00:00',
      'Paragraph: 1',
      'Page: 3',
      '',
      'Title: Second',
      'Body: x, "y"',
      'Created At: April 1st, 2024 at 9:30:00 AM',
      'Updated At: April 2nd, 2024 at 9:15:45 PM',
      'Timestamp: 00:06',
      'Paragraph: 2',
      'Page: 4',
    ])
  })

  it('keeps the column order whatever the switches', () => {
    expect(
      includedColumns({
        ...INITIAL_EXPORT_CHOICES,
        includePage: true,
        includeCreatedAt: false,
        includeTimestamp: false,
      }),
    ).toEqual(['Title', 'Body', 'Updated At', 'Paragraph', 'Page'])
  })
})
