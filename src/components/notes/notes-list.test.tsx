import { act, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { getDefaultStore } from 'jotai'
import { delay, http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { NotesList } from '@/components/notes/notes-list'
import { HomePage } from '@/components/pages/dashboard/home-page'
import { NotesPage } from '@/components/pages/dashboard/notes-page'
import type { AudioItemDTO } from '@/lib/audio-utils'
import { useDeleteNoteMutation, type Note } from '@/services/notes-service'
import { readalongSidebarStateAtom } from '@/stores/read-along-side-bar-atom'
import { useUserStore } from '@/stores/user-store'
import { makeChapter, makeItem } from '@/test/audio-fixtures'
import { captureConsole, messages } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { renderWithClient } from '@/test/render'
import { api, server } from '@/test/server'

vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { info: vi.fn(), error: vi.fn(), success: vi.fn() }),
}))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }
const guide = makeItem('guide', { title: 'Tide Pools', chapters: [makeChapter('intro'), makeChapter('rocks')] })

const note = (id: string, title: string, body: string, extra: Partial<Note> = {}): Note => ({
  id,
  audio_conversion_id: 'guide',
  user_id: 'u-1',
  title,
  body,
  chapter_id: 'rocks',
  chapter_audio_offset_ms: 1000,
  created_at_ms: Date.now(),
  updated_at_ms: Date.now(),
  ...extra,
})

/**
 * The notes backend: pages in order, each page's cursor is its last note's id.
 * `deleted` collects deletions; a page set to 'hang' never answers.
 */
function backend(pages: (Note[] | 'hang')[], library: AudioItemDTO[] = [guide]) {
  const asked: URLSearchParams[] = []
  const deleted: string[] = []
  const state = { pages }
  server.use(
    http.get(api('/audio/'), () => HttpResponse.json({ data: library })),
    http.get(api('/audio/getProcessingQueue'), () => HttpResponse.json({ processingQueue: [] })),
    http.get(api('/user/profile'), () => HttpResponse.json({ data: {} })),
    http.get(api('/notes/'), async ({ request }) => {
      const params = new URL(request.url).searchParams
      asked.push(params)
      const cursor = params.get('cursor_id')
      const index = cursor ? state.pages.findIndex((p) => p !== 'hang' && p.at(-1)?.id === cursor) + 1 : 0
      const page = state.pages[index]
      if (page === 'hang') await delay('infinite')
      const notes = (page as Note[]).filter((n) => !deleted.includes(n.id!))
      const more = index < state.pages.length - 1
      return HttpResponse.json({ data: { notes, ...(more ? { cursor_id: (page as Note[]).at(-1)!.id } : {}) } })
    }),
    http.delete(api('/notes/:id'), ({ params }) => {
      deleted.push(String(params.id))
      return new HttpResponse(null, { status: 204 })
    }),
  )
  return { asked, deleted }
}

const rowTitles = () =>
  [...document.querySelectorAll('tr[data-note-id]')].map((row) => row.getAttribute('data-note-id'))
const store = getDefaultStore()
let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  useUserStore.setState({ user })
  store.set(readalongSidebarStateAtom, 'closed')
})

describe('notes page', () => {
  const paperNotes = note('n1', 'paper notes', 'about pulp')
  const bodyOnly = note('n2', 'Pulping', 'How Paper is made from chips')
  const other = note('n3', 'Lichens', 'fungi and algae')

  it('lists 25 per page and searches the loaded notes case-sensitively, in titles and bodies', async () => {
    const { asked } = backend([[paperNotes, bodyOnly, other]])
    await renderLibraryView(<NotesPage />)
    expect(screen.getByRole('heading', { name: 'Notes' })).toBeInTheDocument()
    await waitFor(() => expect(rowTitles()).toEqual(['n1', 'n2', 'n3']))
    expect(asked[0].get('limit')).toBe('25')

    const search = screen.getByRole('searchbox', { name: 'Search' })
    await userEvent.type(search, 'Paper')
    expect(rowTitles()).toEqual(['n2'])
    await userEvent.clear(search)
    await userEvent.type(search, 'paper')
    expect(rowTitles()).toEqual(['n1'])
    await userEvent.clear(search)
    expect(rowTitles()).toEqual(['n1', 'n2', 'n3'])
  })

  it('offers "Load more" while there is a further page, but not when the search finds nothing loaded', async () => {
    const { asked } = backend([[paperNotes], [bodyOnly], 'hang'])
    await renderLibraryView(<NotesPage />)
    await waitFor(() => expect(rowTitles()).toEqual(['n1']))

    await userEvent.click(screen.getByRole('button', { name: 'Load more' }))
    await waitFor(() => expect(rowTitles()).toEqual(['n1', 'n2']))
    expect(asked.map((params) => params.get('cursor_id'))).toEqual([null, 'n1'])

    // The third page never answers: a spinner stands in for the button.
    await userEvent.click(screen.getByRole('button', { name: 'Load more' }))
    await waitFor(() => expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull())
    expect(screen.getByRole('status', { name: 'Loading' })).toBeInTheDocument()
    expect(asked.at(-1)?.get('cursor_id')).toBe('n2')
  })

  it('shows EmptyNotes and no "Load more" when nothing loaded matches, though pages remain', async () => {
    backend([[paperNotes], [other]])
    await renderLibraryView(<NotesPage />)
    await screen.findByRole('button', { name: 'Load more' })
    await userEvent.type(screen.getByRole('searchbox', { name: 'Search' }), 'Lichens')
    expect(screen.getByText('No notes available')).toBeInTheDocument()
    expect(
      screen.getByText(
        (_, el) => el?.textContent === 'You can create a note by accessing your file and clicking on the Notes icon',
      ),
    ).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Load more' })).toBeNull()
  })

  it.each([
    {
      name: "the backend's reason",
      answer: { error_reason: 'Notes are resting', error_type: 'x' },
      header: 'Notes are resting',
    },
    { name: 'the fallback', answer: 'not json', header: 'There was a problem fetching your notes.' },
  ])('shows $name when the notes cannot be listed', async ({ answer, header }) => {
    backend([])
    server.use(
      http.get(api('/notes/'), () =>
        typeof answer === 'string'
          ? new HttpResponse(answer, { headers: { 'Content-Type': 'text/plain' } })
          : HttpResponse.json(answer, { status: 500 }),
      ),
    )
    await renderLibraryView(<NotesPage />)
    expect(await screen.findByRole('heading', { name: header }, { timeout: 4000 })).toBeInTheDocument()
  })
})

describe('large rows', () => {
  it('show cover, title, body and time; a press opens the read-along page of the note with the notes panel', async () => {
    backend([[note('n1', 'Lichens', 'fungi'), note('n2', 'Whole item', 'no chapter', { chapter_id: undefined })]])
    const { router } = await renderLibraryView(<NotesList density="large" pageSize={25} />)
    await waitFor(() => expect(document.querySelector('tr[data-note-id=n1] img')).not.toBeNull())
    const row = document.querySelector<HTMLElement>('tr[data-note-id=n1]')!
    expect(within(row).getByText('Lichens')).toBeInTheDocument()
    expect(within(row).getByText('fungi')).toBeInTheDocument()
    expect(within(row).getByText(/^today at /)).toBeInTheDocument()
    expect(row.querySelector('img')).toHaveAttribute('src', guide.cover_img)

    await userEvent.click(within(row).getByText('fungi'))
    expect(store.get(readalongSidebarStateAtom)).toBe('notes')
    await waitFor(() => expect(router.state.location.pathname).toBe('/readalong/guide/rocks'))
  })

  it('lead a note without chapter to an address without one', async () => {
    backend([[note('n2', 'Whole item', 'no chapter', { chapter_id: undefined })]])
    const { router } = await renderLibraryView(<NotesList density="large" pageSize={25} />)
    await userEvent.click(await screen.findByText('Whole item'))
    await waitFor(() => expect(router.state.location.pathname).toBe('/readalong/guide/'))
  })

  it('share opens the card; presses inside it do not open the note', async () => {
    backend([[note('n1', 'Lichens', 'fungi and algae')]])
    const { router } = await renderLibraryView(<NotesList density="large" pageSize={25} />)
    await userEvent.click(await screen.findByRole('button', { name: 'Share' }))
    const card = await screen.findByRole('dialog')
    expect(messages(console.log)).toContain('Opening share dialog')
    await userEvent.click(within(card).getAllByText('fungi and algae')[0])
    await userEvent.click(within(card).getByRole('button', { name: 'See on notes' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(router.state.location.pathname).toBe('/home')
    expect(store.get(readalongSidebarStateAtom)).toBe('closed')
  })

  it('delete shows a spinner while it runs and removes the note; a failure says nothing and keeps it', async () => {
    const { deleted } = backend([[note('n1', 'Lichens', 'fungi'), note('n2', 'Barnacles', 'legs')]])
    let release = () => {}
    server.use(
      http.delete(api('/notes/n1'), async () => {
        await new Promise<void>((resolve) => (release = resolve))
        deleted.push('n1')
        return new HttpResponse(null, { status: 204 })
      }),
      http.delete(api('/notes/n2'), () => HttpResponse.json({ error_reason: 'No', error_type: 'x' }, { status: 500 })),
    )
    const { router } = await renderLibraryView(<NotesList density="large" pageSize={25} />)
    await waitFor(() => expect(rowTitles()).toEqual(['n1', 'n2']))

    const first = document.querySelector<HTMLElement>('tr[data-note-id=n1]')!
    await userEvent.click(within(first).getByRole('button', { name: 'Delete' }))
    expect(within(first).getByRole('status', { name: 'Loading' })).toBeInTheDocument()
    expect(console.log).toHaveBeenCalledWith('Deleting note', 'n1')
    act(() => release())
    await waitFor(() => expect(rowTitles()).toEqual(['n2']))

    const second = document.querySelector<HTMLElement>('tr[data-note-id=n2]')!
    await userEvent.click(within(second).getByRole('button', { name: 'Delete' }))
    await waitFor(() => expect(messages(console.error)).toContain('Error deleting note'))
    expect(rowTitles()).toEqual(['n2'])
    expect(toast.error).not.toHaveBeenCalled()
    expect(router.state.location.pathname).toBe('/home')
  })
})

describe('small rows and the home page column', () => {
  it('open the item at its first chapter through the player, from the row or "Open Note"', async () => {
    backend([[note('n1', 'Lichens', 'fungi')]], [guide])
    const { router, loadAudio } = await renderLibraryView(<NotesList density="small" pageSize={5} />)
    await userEvent.click(await screen.findByRole('button', { name: 'Open Note' }))
    expect(loadAudio.mock.calls).toEqual([[guide, guide.audioConversion.chapters!.children[0]]])
    expect(store.get(readalongSidebarStateAtom)).toBe('notes')
    await waitFor(() => expect(router.state.location.pathname).toBe('/readalong/guide/intro'))
  })

  it('say so when the note’s item is not in the library', async () => {
    backend([[note('n1', 'Lichens', 'fungi', { audio_conversion_id: 'gone' })]], [guide])
    const { router, loadAudio } = await renderLibraryView(<NotesList density="small" pageSize={5} />)
    await userEvent.click(await screen.findByText('Lichens'))
    expect(toast.error).toHaveBeenCalledWith('Audio not found, please contact support')
    expect(console.error).toHaveBeenCalledWith('The audio id attached to note ', 'n1', 'was not found: ', 'gone')
    expect(loadAudio).not.toHaveBeenCalled()
    expect(router.state.location.pathname).toBe('/home')
  })

  it('home shows "My Notes" with pages of 5 only while the user has notes', async () => {
    const { asked } = backend([[note('n1', 'Lichens', 'fungi')]])
    const { client } = await renderLibraryView(<HomePage />)
    const column = await screen.findByRole('complementary', { name: 'Notes' })
    expect(within(column).getByText('My')).toBeInTheDocument()
    expect(within(column).getByRole('heading', { name: 'Notes' })).toBeInTheDocument()
    await waitFor(() => expect(rowTitles()).toEqual(['n1']))
    expect(asked.every((params) => params.get('limit') === '5')).toBe(true)

    // Deleting the last note elsewhere empties the shared entry: the column goes.
    const { result } = renderWithClient(() => useDeleteNoteMutation(), client)
    await act(() => result.current.mutateAsync('n1'))
    await waitFor(() => expect(screen.queryByRole('complementary', { name: 'Notes' })).toBeNull())
    expect(screen.getByRole('heading', { name: 'Uploaded files' })).toBeInTheDocument()
  })

  it('home shows no column without notes', async () => {
    backend([[]])
    const { client } = await renderLibraryView(<HomePage />)
    await waitFor(() => expect(client.getQueryData(['listNotesReq', 'tok-1', { limit: 5 }])).toBeDefined())
    await screen.findByText('Tide Pools')
    expect(screen.queryByRole('complementary', { name: 'Notes' })).toBeNull()
  })
})
