import type { AudioItemDTO, ChapterDTO } from '@/lib/audio-utils'

// Media addresses end in .mp3 like the service's, so the player tests see the
// same URLs the engine would be handed.

export function chapter(id: string, children: ChapterDTO[] = [], overrides: Partial<ChapterDTO> = {}): ChapterDTO {
  return {
    chapter_id: id,
    title: `Chapter ${id}`,
    children,
    audio_url: `https://media.example/${id}.mp3`,
    audio_url_status: 'complete',
    audio_preview_url: `https://media.example/${id}-preview.mp3`,
    audio_preview_url_status: 'complete',
    estimated_audio_ms: 60000,
    word_count: 100,
    size: 'm',
    ...overrides,
  }
}

/** A library item; with no chapters it is a single piece of audio. */
export function audioItem(
  id: string,
  chapters: ChapterDTO[] = [],
  overrides: Partial<AudioItemDTO> = {},
): AudioItemDTO {
  return {
    title: `Item ${id}`,
    tags: [],
    status: 'complete',
    dateAdded: '2024-01-01',
    audioConversionID: id,
    audioConversion: {
      audioURL: `https://media.example/${id}.mp3`,
      chapters: chapters.length ? { children: chapters, num_pages: 1, pdf_title: '' } : null,
      conversionStatus: 'complete',
      conversionURLOriginal: `https://docs.example/${id}.pdf`,
      id,
      startTime: 0,
      updated_at_ms: 0,
      voice: 'AMY',
    },
    audioURL: '',
    cover_img: `https://media.example/${id}.png`,
    updated_at_ms: 0,
    language: 'en',
    ...overrides,
  }
}
