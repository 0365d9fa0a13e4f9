import { focusManager, type QueryClient } from '@tanstack/react-query'
import { act, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { trackLogNotePadInteraction } from '@/services/analytics-service'
import {
  deleteNoteReq,
  listNotesReq,
  upsertNotesReq,
  useDeleteNoteMutation,
  useListNotesQuery,
  useUpsertNoteMutation,
  type Note,
  type NotesData,
} from '@/services/notes-service'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { renderWithClient } from '@/test/render'
import { api, server } from '@/test/server'

vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogNotePadInteraction: vi.fn(),
}))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }

const note = (id: string, item = 'A', extra: Partial<Note> = {}): Note => ({
  id,
  audio_conversion_id: item,
  user_id: 'u-1',
  title: `Title ${id}`,
  body: `Body ${id}`,
  ...extra,
})

let console: ReturnType<typeof captureConsole>
beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  useUserStore.setState({ user })
})
afterEach(() => {
  focusManager.setFocused(undefined)
})

describe('notes requests', () => {
  function recordList(answer: object = { data: { notes: [] } }) {
    const seen: { params: Record<string, string>; auth: string | null }[] = []
    server.use(
      http.get(api('/notes/'), ({ request }) => {
        const url = new URL(request.url)
        seen.push({ params: Object.fromEntries(url.searchParams), auth: request.headers.get('Authorization') })
        return HttpResponse.json(answer)
      }),
    )
    return seen
  }

  it.each([
    { name: 'no options', options: {}, params: {} },
    {
      name: 'every option',
      options: { audioConversionId: 'A', limit: 25, cursorId: 'n9', includeDeleted: false },
      params: { audio_conversion_id: 'A', limit: '25', cursor_id: 'n9', include_deleted: 'false' },
    },
    { name: 'includeDeleted true', options: { includeDeleted: true }, params: { include_deleted: 'true' } },
    { name: 'an empty cursor', options: { limit: 5, cursorId: '' }, params: { limit: '5' } },
    { name: 'a null cursor', options: { cursorId: null }, params: {} },
  ])('lists with $name as $params', async ({ options, params }) => {
    const seen = recordList()
    await listNotesReq('tok-1', options)
    expect(seen).toEqual([{ params, auth: 'tok-1' }])
  })

  it('gives the cursor of the page, or null when the backend leaves it out or sends null', async () => {
    recordList({ data: { notes: [note('n1')], cursor_id: 'n1' } })
    expect(await listNotesReq('tok-1')).toEqual({ notes: [note('n1')], cursorId: 'n1' })
    recordList({ data: { notes: [] } })
    expect(await listNotesReq('tok-1')).toEqual({ notes: [], cursorId: null })
    recordList({ data: { notes: [], cursor_id: null } })
    expect((await listNotesReq('tok-1')).cursorId).toBeNull()
  })

  it('saves a list of notes and deletes one by id', async () => {
    let body: unknown
    let deleted = ''
    server.use(
      http.post(api('/notes/upsert-many'), async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({ data: [note('new1')] })
      }),
      http.delete(api('/notes/:id'), ({ params }) => {
        deleted = String(params.id)
        return new HttpResponse(null, { status: 204 })
      }),
    )
    const fresh: Note = { audio_conversion_id: 'A', user_id: 'u-1', title: 't', body: '' }
    expect(await upsertNotesReq('tok-1', [fresh])).toEqual([note('new1')])
    expect(body).toEqual({ notes: [fresh] })
    await deleteNoteReq('tok-1', 'n1')
    expect(deleted).toBe('n1')
  })
})

describe('useListNotesQuery', () => {
  /** Three pages of two notes: cursors c1, c2, then none. */
  function pagedBackend() {
    const cursors: (string | null)[] = []
    server.use(
      http.get(api('/notes/'), ({ request }) => {
        const cursor = new URL(request.url).searchParams.get('cursor_id')
        cursors.push(cursor)
        const page = cursor === null ? 1 : Number(cursor.slice(1)) + 1
        return HttpResponse.json({
          data: {
            notes: [note(`p${page}a`), note(`p${page}b`)],
            ...(page < 3 ? { cursor_id: `c${page}` } : {}),
          },
        })
      }),
    )
    return cursors
  }

  it('pages by cursor until the backend leaves the cursor out', async () => {
    const cursors = pagedBackend()
    const { result } = renderWithClient(() => useListNotesQuery({ limit: 2 }))
    // Read data from the start: the result only re-renders for what has been read.
    await waitFor(() => expect(result.current.data?.pages).toHaveLength(1))
    expect(result.current.hasNextPage).toBe(true)
    await act(() => result.current.fetchNextPage())
    await waitFor(() => expect(result.current.data?.pages).toHaveLength(2))
    await act(() => result.current.fetchNextPage())
    await waitFor(() => expect(result.current.data?.pages).toHaveLength(3))
    expect(result.current.hasNextPage).toBe(false)
    expect(cursors).toEqual([null, 'c1', 'c2'])
    expect(result.current.data?.pages.flatMap((p) => p.notes.map((n) => n.id))).toEqual([
      'p1a',
      'p1b',
      'p2a',
      'p2b',
      'p3a',
      'p3b',
    ])
  })

  it('shares one entry between equal options, keyed by name, token and options', async () => {
    const cursors = pagedBackend()
    const { result, client } = renderWithClient(() => [
      useListNotesQuery({ limit: 5 }),
      useListNotesQuery({ limit: 5, audioConversionId: undefined }),
    ])
    await waitFor(() => expect(result.current[1].isSuccess).toBe(true))
    expect(cursors).toEqual([null])
    expect(
      client
        .getQueryCache()
        .getAll()
        .map((q) => q.queryKey),
    ).toEqual([['listNotesReq', 'tok-1', { limit: 5 }]])
  })

  it('reloads every loaded page from the first each 5 minutes, not while the window is hidden', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    try {
      const cursors = pagedBackend()
      const { result } = renderWithClient(() => useListNotesQuery({ limit: 2 }))
      await waitFor(() => expect(result.current.isSuccess).toBe(true))
      await act(() => result.current.fetchNextPage())
      expect(cursors).toEqual([null, 'c1'])

      await act(() => vi.advanceTimersByTimeAsync(299_000))
      expect(cursors).toHaveLength(2)
      await act(() => vi.advanceTimersByTimeAsync(1_000))
      await waitFor(() => expect(cursors).toEqual([null, 'c1', null, 'c1']))

      act(() => focusManager.setFocused(false))
      await act(() => vi.advanceTimersByTimeAsync(900_000))
      expect(cursors).toHaveLength(4)
    } finally {
      vi.useRealTimers()
    }
  })

  it('retries a failed read once, then reports the error', async () => {
    let asked = 0
    server.use(
      http.get(api('/notes/'), () => {
        asked += 1
        return HttpResponse.json({ error_reason: 'Notes are resting', error_type: 'x' }, { status: 500 })
      }),
    )
    const { result } = renderWithClient(() => useListNotesQuery({ limit: 5 }))
    await waitFor(() => expect(result.current.isError).toBe(true), { timeout: 3000 })
    expect(asked).toBe(2)
    expect(result.current.error?.message).toBe('Notes are resting')
  })
})

const useMutations = () => ({ save: useUpsertNoteMutation(), remove: useDeleteNoteMutation() })
type Mutations = ReturnType<typeof useMutations>

describe('cache patches after a save or a delete', () => {
  const ALL_NOTES = ['listNotesReq', 'tok-1', { limit: 2 }]
  const ITEM_B = ['listNotesReq', 'tok-1', { audioConversionId: 'B' }]
  const OTHER_USER = ['listNotesReq', 'tok-2', { limit: 2 }]

  function seed(client: QueryClient) {
    const pages = (...ids: string[][]): NotesData => ({
      pages: ids.map((group, i) => ({
        notes: group.map((id) => note(id)),
        cursorId: i < ids.length - 1 ? `c${i + 1}` : null,
      })),
      pageParams: ids.map((_, i) => (i === 0 ? null : `c${i}`)),
    })
    client.setQueryData(ALL_NOTES, pages(['n1', 'n2'], ['n3', 'n4'], ['n5', 'n6']))
    client.setQueryData(ITEM_B, pages(['b1', 'b2']))
    client.setQueryData(OTHER_USER, pages(['n5']))
  }
  const ids = (client: QueryClient, key: unknown[]) =>
    client.getQueryData<NotesData>(key)!.pages.map((page) => page.notes.map((n) => n.id))
  const cursors = (client: QueryClient, key: unknown[]) =>
    client.getQueryData<NotesData>(key)!.pages.map((page) => page.cursorId)

  it('a saved note leaves its page and heads the first page of every list of the token', async () => {
    const edited = note('n5', 'A', { title: 'Edited' })
    server.use(http.post(api('/notes/upsert-many'), () => HttpResponse.json({ data: [edited] })))
    const client = createQueryClient()
    seed(client)
    const { result } = renderWithClient(() => useUpsertNoteMutation(), client)

    await act(() => result.current.mutateAsync([edited]))

    expect(ids(client, ALL_NOTES)).toEqual([['n5', 'n1', 'n2'], ['n3', 'n4'], ['n6']])
    expect(cursors(client, ALL_NOTES)).toEqual(['c1', 'c2', null])
    expect(client.getQueryData<NotesData>(ALL_NOTES)!.pages[0].notes[0].title).toBe('Edited')
    // A note of item A shows at the top of item B's list until B's list is fetched again.
    expect(ids(client, ITEM_B)).toEqual([['n5', 'b1', 'b2']])
    expect(ids(client, OTHER_USER)).toEqual([['n5']])
    expect(client.getQueryState(ALL_NOTES)?.isInvalidated).toBe(true)
    expect(client.getQueryState(ITEM_B)?.isInvalidated).toBe(true)
    expect(client.getQueryState(OTHER_USER)?.isInvalidated).toBe(false)
    expect(messages(console.log)).toContain('Notes updated successfully')
  })

  it('a deleted note leaves every list of the token and is recorded', async () => {
    server.use(http.delete(api('/notes/:id'), () => new HttpResponse(null, { status: 204 })))
    const client = createQueryClient()
    seed(client)
    client.setQueryData(ITEM_B, {
      pages: [{ notes: [note('b1'), note('n5', 'B')], cursorId: null }],
      pageParams: [null],
    })
    const { result } = renderWithClient(() => useDeleteNoteMutation(), client)

    await act(() => result.current.mutateAsync('n5'))

    expect(ids(client, ALL_NOTES)).toEqual([['n1', 'n2'], ['n3', 'n4'], ['n6']])
    expect(ids(client, ITEM_B)).toEqual([['b1']])
    expect(ids(client, OTHER_USER)).toEqual([['n5']])
    expect(client.getQueryState(ALL_NOTES)?.isInvalidated).toBe(true)
    expect(vi.mocked(trackLogNotePadInteraction).mock.calls).toEqual([['note_deleted']])
  })

  const failing = { error_reason: 'Note not found.', error_type: 'not_found' }
  it.each([
    {
      name: 'save',
      run: async (m: Mutations) => void (await m.save.mutateAsync([note('n1')])),
      log: 'Error updating notes',
      handler: http.post(api('/notes/upsert-many'), () => HttpResponse.json(failing, { status: 404 })),
    },
    {
      name: 'delete',
      run: (m: Mutations) => m.remove.mutateAsync('n1'),
      log: 'Error deleting note',
      handler: http.delete(api('/notes/:id'), () => HttpResponse.json(failing, { status: 404 })),
    },
  ])('a failed $name is sent once, logged, passed on, and leaves the cache alone', async ({ run, log, handler }) => {
    let sent = 0
    server.use(handler)
    server.events.on('request:start', () => {
      sent += 1
    })
    const client = createQueryClient()
    seed(client)
    const before = client.getQueryData(ALL_NOTES)
    const { result } = renderWithClient(useMutations, client)

    await expect(act(() => run(result.current))).rejects.toThrow('Note not found.')

    server.events.removeAllListeners()
    expect(sent).toBe(1)
    expect(client.getQueryData(ALL_NOTES)).toBe(before)
    expect(client.getQueryState(ALL_NOTES)?.isInvalidated).toBe(false)
    expect(messages(console.error)).toContain(log)
    expect(trackLogNotePadInteraction).not.toHaveBeenCalled()
  })

  it('sends nothing without a token', async () => {
    useUserStore.setState({ user: null })
    const { result } = renderWithClient(() => useUpsertNoteMutation())
    await expect(act(() => result.current.mutateAsync([note('n1')]))).rejects.toThrow('User not logged in')
  })
})
