import type { ChapterDetailsDTO, ChapterImageDTO } from '@/lib/audio-utils'

/**
 * Chapter details from paragraphs of sentences ("The cat sat."): every word
 * lasts `wordMs`, back to back, and `gapMs` of silence separates paragraphs.
 */
export function chapterDetails(
  paragraphs: string[][],
  {
    images = [],
    wordMs = 100,
    gapMs = 0,
    id = 'c1',
  }: { images?: ChapterImageDTO[]; wordMs?: number; gapMs?: number; id?: string } = {},
): ChapterDetailsDTO {
  let t = 0
  const paragraph_timestamps = paragraphs.map((sentences, p) => {
    if (p > 0) t += gapMs
    const sentence_timestamps = sentences.map((sentence) => {
      const word_timestamps = sentence.split(' ').map((text) => {
        const word = { start_ms: t, end_ms: t + wordMs, text, page: 1 }
        t += wordMs
        return word
      })
      return { start_ms: word_timestamps[0].start_ms, end_ms: t, word_timestamps }
    })
    return { start_ms: sentence_timestamps[0].start_ms, end_ms: t, sentence_timestamps }
  })
  return {
    id,
    text: paragraphs.map((p) => p.join(' ')).join('\n\n'),
    is_preview: false,
    updated_at_ms: 1,
    images,
    timestamps: { start_ms: 0, end_ms: t, paragraph_timestamps },
  }
}

export function image(
  type: ChapterImageDTO['type'],
  word_index: number,
  url = `https://media.test/${type}-${word_index}.png`,
): ChapterImageDTO {
  return { type, url, width: 100, height: 40, word_index }
}
