import {
  infiniteQueryOptions,
  useInfiniteQuery,
  useMutation,
  useQueryClient,
  type InfiniteData,
  type QueryClient,
} from '@tanstack/react-query'
import { logger } from '@/lib/logger'
import type { Note } from '@/lib/notes-utils'
import { deleteReq, get, post, required } from '@/services/api-service'
import { trackLogNotePadInteraction } from '@/services/analytics-service'
import { useUserToken, validTokenGuard } from '@/services/user-service'

export type { Note } from '@/lib/notes-utils'

export interface ListNotesReqOptions {
  audioConversionId?: string
  limit?: number
  cursorId?: string | null
  includeDeleted?: boolean
}

export interface NotesPageDTO {
  notes: Note[]
  /** Null on the last page. */
  cursorId: string | null
}

// Key head written out: function names do not survive minification.
export const LIST_NOTES_KEY = 'listNotesReq'

export const NOTES_REFRESH_MS = 300_000

export async function listNotesReq(token: string, options: ListNotesReqOptions = {}): Promise<NotesPageDTO> {
  const { audioConversionId, limit, cursorId, includeDeleted } = options
  const params: Record<string, string | number | undefined> = {
    audio_conversion_id: audioConversionId,
    // The first page is asked for without a cursor.
    cursor_id: cursorId ? cursorId : undefined,
    include_deleted: includeDeleted === undefined ? undefined : String(includeDeleted),
    limit,
  }
  const answer = required(
    await get<{ data: { notes: Note[]; cursor_id?: string | null } }>({ path: '/notes/', token, params }),
    'GET',
    '/notes/',
  )
  return { notes: answer.data.notes, cursorId: answer.data.cursor_id ?? null }
}

/** New notes go without an id; changed ones with theirs. Returns the notes as stored. */
export async function upsertNotesReq(token: string, notes: Note[]): Promise<Note[]> {
  const answer = required(
    await post<{ data: Note[] }>({ path: '/notes/upsert-many', token, payload: { notes } }),
    'POST',
    '/notes/upsert-many',
  )
  return answer.data
}

export async function deleteNoteReq(token: string, noteId: string): Promise<void> {
  await deleteReq({ path: `/notes/${encodeURIComponent(noteId)}`, token })
}

/** The user's notes page by page, or one item's with `audioConversionId`. */
export function listNotesQueryOptions(token: string | undefined, options: ListNotesReqOptions) {
  return infiniteQueryOptions({
    // Options are compared by value: equal options share one entry.
    queryKey: [LIST_NOTES_KEY, token, options],
    queryFn: ({ pageParam }) => listNotesReq(validTokenGuard(token), { ...options, cursorId: pageParam }),
    initialPageParam: null as string | null,
    getNextPageParam: (last) => last.cursorId ?? undefined,
    staleTime: 0,
  })
}

/** Every loaded page of the user's notes, or one item's with `audioConversionId`. */
export function useListNotesQuery(options: ListNotesReqOptions, refetchInterval: number = NOTES_REFRESH_MS) {
  const { token, isAuthorized } = useUserToken()
  return useInfiniteQuery({
    ...listNotesQueryOptions(token, options),
    enabled: isAuthorized,
    // Paused while the document is hidden (the default of refetchIntervalInBackground).
    refetchInterval,
  })
}

export type NotesData = InfiniteData<NotesPageDTO>

/** Saved notes leave whatever page held them and go to the front of the first page. */
export function withSavedNotes(data: NotesData, saved: readonly Note[]): NotesData {
  if (data.pages.length === 0) return data
  const ids = new Set(saved.map((note) => note.id))
  return {
    ...data,
    pages: data.pages.map((page, index) => ({
      ...page,
      notes: [...(index === 0 ? saved : []), ...page.notes.filter((note) => !ids.has(note.id))],
    })),
  }
}

export function withoutNote(data: NotesData, noteId: string): NotesData {
  return {
    ...data,
    pages: data.pages.map((page) => ({ ...page, notes: page.notes.filter((note) => note.id !== noteId) })),
  }
}

/** Patches every cached notes list of the user, then has them fetched again. */
function patchNotesLists(client: QueryClient, token: string | undefined, patch: (data: NotesData) => NotesData) {
  const queryKey = [LIST_NOTES_KEY, token]
  client.setQueriesData<NotesData>({ queryKey }, (old) => (old ? patch(old) : old))
  // Not awaited: a saving view goes on as soon as the cache shows the change.
  void client.invalidateQueries({ queryKey })
}

export function useUpsertNoteMutation() {
  const { token } = useUserToken()
  const client = useQueryClient()
  return useMutation({
    mutationFn: (notes: Note[]) => upsertNotesReq(validTokenGuard(token), notes),
    onSuccess: (saved) => {
      logger.log('Notes updated successfully')
      patchNotesLists(client, token, (data) => withSavedNotes(data, saved))
    },
    onError: (error) => logger.error('Error updating notes', error),
  })
}

export function useDeleteNoteMutation() {
  const { token } = useUserToken()
  const client = useQueryClient()
  return useMutation({
    mutationFn: (noteId: string) => deleteNoteReq(validTokenGuard(token), noteId),
    onSuccess: (_answer, noteId) => {
      trackLogNotePadInteraction('note_deleted')
      patchNotesLists(client, token, (data) => withoutNote(data, noteId))
    },
    onError: (error) => logger.error('Error deleting note', error),
  })
}

/** All notes of the loaded pages, in order. */
export function loadedNotes(data: NotesData | undefined): Note[] {
  return data ? data.pages.flatMap((page) => page.notes) : []
}
