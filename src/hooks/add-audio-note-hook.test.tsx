import { act, waitFor } from '@testing-library/react'
import { getDefaultStore } from 'jotai'
import { delay, http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { useAddAudioNote } from '@/hooks/add-audio-note-hook'
import { audioEngine } from '@/lib/audio-engine'
import type { AudioItemDTO, ChapterDetailsDTO, SentenceTimestampDTO } from '@/lib/audio-utils'
import { trackLogNotePadInteraction } from '@/services/analytics-service'
import type { Note } from '@/services/notes-service'
import { useAudioStore } from '@/stores/audio-store'
import { readalongSidebarStateAtom } from '@/stores/read-along-side-bar-atom'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { lastSound } from '@/test/fake-sound'
import { audioItem, chapter } from '@/test/player-fixtures'
import { renderWithClient } from '@/test/render'
import { api, server } from '@/test/server'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))
vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogNotePadInteraction: vi.fn(),
}))
vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { info: vi.fn(), error: vi.fn(), success: vi.fn() }),
}))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }
const book = audioItem('book', [chapter('c1')], { title: 'A Long Book' })

const sentence = (start: number, words: string[]): SentenceTimestampDTO => ({
  start_ms: start,
  end_ms: start + 2000,
  word_timestamps: words.map((text, i) => ({
    start_ms: start + i * 500,
    end_ms: start + (i + 1) * 500,
    text,
    page: 1,
  })),
})
// A three-sentence paragraph, a pause, then a second paragraph.
const details: ChapterDetailsDTO = {
  id: 'c1',
  text: '',
  is_preview: false,
  updated_at_ms: 0,
  images: [{ type: 'formula', url: 'https://media.example/f.png', width: 10, height: 10, word_index: 1 }],
  timestamps: {
    start_ms: 0,
    end_ms: 9000,
    paragraph_timestamps: [
      {
        start_ms: 0,
        end_ms: 6000,
        sentence_timestamps: [
          sentence(0, ['Tides', 'turn.']),
          sentence(2000, ['Pools', 'stay.']),
          sentence(4000, ['Crabs', 'wait.']),
        ],
      },
      { start_ms: 7000, end_ms: 9000, sentence_timestamps: [sentence(7000, ['Later', 'on.'])] },
    ],
  },
}

function loaded(item: AudioItemDTO, positionSec: number) {
  act(() => {
    audioEngine.load('https://media.example/x.mp3', { autoplay: false, rate: 1, volume: 1, onEnd: () => {} })
    useAudioStore.getState().setAudioItem(item)
  })
  act(() => lastSound().finishLoading(60))
  lastSound().pos = positionSec
}

/** Answers saves with the note as stored; `hold` keeps the answer back until released. */
function backend({ capture = 'never' as 'never' | 'sentence' | 'paragraph', hold = false } = {}) {
  const sent: Note[][] = []
  let release = () => {}
  const held = new Promise<void>((resolve) => (release = resolve))
  server.use(
    http.get(api('/user/preferences'), async () => {
      if (capture === 'never') await delay('infinite')
      return HttpResponse.json({ voice: 'AMY', audio_note_capture: capture })
    }),
    http.post(api('/notes/upsert-many'), async ({ request }) => {
      const { notes } = (await request.json()) as { notes: Note[] }
      sent.push(notes)
      if (hold) await held
      return HttpResponse.json({
        data: notes.map((n, i) => ({ ...n, id: `saved-${i}`, created_at_ms: 1, updated_at_ms: 1 })),
      })
    }),
  )
  return { sent, release }
}

function renderCapture() {
  const client = createQueryClient()
  client.setQueryData(['getChapterDetailsReq', 'tok-1', 'book', 'c1'], details)
  return renderWithClient(() => useAddAudioNote(), client)
}

const store = getDefaultStore()
let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  audioEngine.release()
  useAudioStore.setState({ audioItem: null, chapter: null, shuffle: false })
  useUserStore.setState({ user })
  store.set(readalongSidebarStateAtom, 'chapters')
})

describe('note capture', () => {
  it.each([
    {
      name: 'at sentence level while the preferences are loading',
      capture: 'never' as const,
      at: 3.2345,
      body: 'Pools stay.',
    },
    { name: 'at sentence level', capture: 'sentence' as const, at: 3, body: 'Pools stay.' },
    {
      name: 'at paragraph level, the whole three-sentence paragraph',
      capture: 'paragraph' as const,
      at: 3,
      body: 'Tides turn. Pools stay. Crabs wait.',
    },
    { name: 'in the pause between paragraphs', capture: 'paragraph' as const, at: 6.5, body: '' },
  ])('$name: body $body, chapter and unrounded offset kept', async ({ capture, at, body }) => {
    const { sent } = backend({ capture })
    loaded(book, 0)
    const { client, result } = renderCapture()
    if (capture !== 'never') {
      await waitFor(() => expect(client.getQueryData(['getUserPreferencesReq', 'tok-1'])).toBeDefined())
    }
    // The position of the press counts, not that of the last render.
    lastSound().pos = at
    act(() => result.current.addAudioNote())

    await waitFor(() => expect(sent).toHaveLength(1))
    expect(sent[0]).toEqual([
      {
        audio_conversion_id: 'book',
        user_id: 'u-1',
        title: 'A Long Book',
        body,
        chapter_id: 'c1',
        chapter_audio_offset_ms: at * 1000,
      },
    ])
    await waitFor(() => expect(trackLogNotePadInteraction).toHaveBeenCalledWith('note_added'))
    expect(store.get(readalongSidebarStateAtom)).toBe('notes')
    expect(messages(console.log)).toContain('Adding audio note')
  })

  it('notes an item without chapters as a whole, untitled items as "Audio note"', async () => {
    const { sent } = backend()
    const single = audioItem('single', [], { title: null })
    loaded(single, 12)
    const { result } = renderCapture()
    act(() => result.current.addAudioNote())

    await waitFor(() => expect(sent).toHaveLength(1))
    expect(sent[0]).toEqual([{ audio_conversion_id: 'single', user_id: 'u-1', title: 'Audio note', body: '' }])
    expect(messages(console.warn)).toContain(
      'Could not find chapter while adding audio note, creating custom note instead',
    )
  })

  it.each([
    {
      name: 'nothing loaded',
      setUp: () => {},
      toast: 'Error adding audio note, no playing audio',
      log: 'Audio item not found while adding note',
    },
    {
      name: 'no signed-in user',
      setUp: () => {
        loaded(book, 1)
        useUserStore.setState({ user: null })
      },
      toast: 'Error adding audio note, not logged in',
      log: 'User not found while adding note',
    },
  ])('with $name it says so and sends nothing', async ({ setUp, toast: text, log }) => {
    const { sent } = backend()
    const { result } = renderCapture()
    setUp()
    act(() => result.current.addAudioNote())
    expect(toast.error).toHaveBeenCalledWith(text)
    expect(messages(console.error)).toContain(log)
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)))
    expect(sent).toHaveLength(0)
  })

  it.each([
    {
      name: "the backend's reason",
      answer: () =>
        HttpResponse.json({ error_reason: 'Audio item not found.', error_type: 'not_found' }, { status: 404 }),
      text: 'Audio item not found.',
    },
    {
      name: 'the fallback for an answer that is not JSON',
      answer: () => new HttpResponse('ok', { headers: { 'Content-Type': 'text/plain' } }),
      text: 'Error adding audio note',
    },
  ])('a failed save shows $name and changes nothing else', async ({ answer, text }) => {
    server.use(
      http.get(api('/user/preferences'), () => HttpResponse.json({ audio_note_capture: 'sentence' })),
      http.post(api('/notes/upsert-many'), answer),
    )
    loaded(book, 1)
    const { result } = renderCapture()
    act(() => result.current.addAudioNote())
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text))
    expect(trackLogNotePadInteraction).not.toHaveBeenCalled()
    expect(store.get(readalongSidebarStateAtom)).toBe('chapters')
  })

  it('keeps one save state per caller', async () => {
    const { sent, release } = backend({ hold: true })
    loaded(book, 1)
    const client = createQueryClient()
    const { result } = renderWithClient(() => [useAddAudioNote(), useAddAudioNote()], client)

    act(() => result.current[1].addAudioNote())
    await waitFor(() => expect(result.current[1].isPending).toBe(true))
    expect(result.current[0].isPending).toBe(false)
    expect(sent).toHaveLength(1)

    release()
    await waitFor(() => expect(result.current[1].isPending).toBe(false))
  })
})
