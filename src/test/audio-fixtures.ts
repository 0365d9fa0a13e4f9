import type { AudioItemDTO, ChapterDTO, TagDTO } from '@/lib/audio-utils'

export function makeChapter(id: string, overrides: Partial<ChapterDTO> = {}): ChapterDTO {
  return {
    chapter_id: id,
    title: `Chapter ${id}`,
    children: [],
    audio_url: `https://media.test/${id}.mp3`,
    audio_url_status: 'complete',
    audio_preview_url: `https://media.test/${id}-preview.mp3`,
    audio_preview_url_status: 'complete',
    estimated_audio_ms: 60_000,
    word_count: 100,
    size: 'm',
    ...overrides,
  }
}

export function makeItem(
  id: string,
  { title, tags = [], chapters }: { title?: string | null; tags?: TagDTO[]; chapters?: ChapterDTO[] | null } = {},
): AudioItemDTO {
  return {
    title: title === undefined ? `Item ${id}` : title,
    tags,
    status: 'complete',
    dateAdded: '2024-05-01',
    audioConversionID: id,
    audioConversion: {
      audioURL: `https://media.test/${id}/audio.mp3`,
      chapters:
        chapters === null
          ? null
          : chapters === undefined
            ? undefined
            : { children: chapters, num_pages: 3, pdf_title: 'x' },
      conversionStatus: 'complete',
      conversionURLOriginal: `https://docs.test/${id}.pdf`,
      id,
      startTime: 0,
      updated_at_ms: 1,
      voice: 'AMY',
    },
    audioURL: '',
    cover_img: `https://media.test/${id}/cover.png`,
    updated_at_ms: 1,
    language: 'en',
  }
}

export const tag = (label: string, color = '#FF6900'): TagDTO => ({ label, color })
