import { act, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { AddAudioNoteButton } from '@/components/audio/add-audio-note-button'
import { NotesSideBar } from '@/components/notes/notes-side-bar'
import type { ChapterDetailsDTO } from '@/lib/audio-utils'
import { saveTextFile } from '@/lib/save-file'
import type { Note } from '@/services/notes-service'
import { useAudioStore } from '@/stores/audio-store'
import { useUserStore } from '@/stores/user-store'
import { makeChapter, makeItem } from '@/test/audio-fixtures'
import { captureConsole, messages } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))
vi.mock('@/lib/save-file', () => ({ saveTextFile: vi.fn() }))
vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { info: vi.fn(), error: vi.fn(), success: vi.fn() }),
}))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }
const guide = makeItem('guide', { title: 'Tide Pools', chapters: [makeChapter('intro'), makeChapter('rocks')] })
const [intro, rocks] = guide.audioConversion.chapters!.children
const CREATED = new Date(2024, 2, 1, 9, 30, 0).getTime()

const note = (id: string, title: string, body: string, extra: Partial<Note> = {}): Note => ({
  id,
  audio_conversion_id: 'guide',
  user_id: 'u-1',
  title,
  body,
  chapter_id: 'rocks',
  chapter_audio_offset_ms: 2500,
  created_at_ms: CREATED,
  updated_at_ms: CREATED,
  ...extra,
})

const chapterDetails = (page: number): ChapterDetailsDTO => ({
  id: 'x',
  text: '',
  is_preview: false,
  updated_at_ms: 0,
  images: [],
  timestamps: {
    start_ms: 0,
    end_ms: 70_000,
    paragraph_timestamps: [
      {
        start_ms: 0,
        end_ms: 70_000,
        sentence_timestamps: [
          { start_ms: 0, end_ms: 70_000, word_timestamps: [{ start_ms: 0, end_ms: 70_000, text: 'Rocks', page }] },
        ],
      },
    ],
  },
})

interface Backend {
  notes?: Note[] | 'fail'
  library?: (typeof guide)[]
  holdSaves?: boolean
}

/** Notes of the guide, chapter details (the chapter "broken" cannot be read), saves and deletes. */
function backend({ notes = [], library = [guide], holdSaves = false }: Backend = {}) {
  const seen = { list: [] as URLSearchParams[], details: [] as string[], saved: [] as Note[][] }
  const state = { notes }
  let release = () => {}
  const held = new Promise<void>((resolve) => (release = resolve))
  server.use(
    http.get(api('/audio/'), () => HttpResponse.json({ data: library })),
    http.get(api('/user/preferences'), () => HttpResponse.json({ audio_note_capture: 'sentence' })),
    http.get(api('/notes/'), ({ request }) => {
      seen.list.push(new URL(request.url).searchParams)
      if (state.notes === 'fail') return new HttpResponse('down', { headers: { 'Content-Type': 'text/plain' } })
      return HttpResponse.json({ data: { notes: state.notes } })
    }),
    http.get(api('/audio/guide/chapter/:chapter'), ({ params }) => {
      seen.details.push(String(params.chapter))
      if (params.chapter === 'broken')
        return HttpResponse.json({ error_reason: 'Gone', error_type: 'x' }, { status: 404 })
      return HttpResponse.json({ chapter_detail: chapterDetails(params.chapter === 'rocks' ? 7 : 2) })
    }),
    http.post(api('/notes/upsert-many'), async ({ request }) => {
      const { notes: sent } = (await request.json()) as { notes: Note[] }
      seen.saved.push(sent)
      if (holdSaves) await held
      const stored = sent.map((n) => ({ id: 'new', ...n, updated_at_ms: Date.now() }))
      if (Array.isArray(state.notes)) state.notes = [...stored, ...state.notes.filter((n) => n.id !== stored[0].id)]
      return HttpResponse.json({ data: stored })
    }),
  )
  return { seen, release, state }
}

function loadGuide() {
  act(() => useAudioStore.setState({ audioItem: guide, chapter: rocks }))
}

const card = (id: string) => document.querySelector<HTMLElement>(`article[data-note-id="${id}"]`)!
const preview = () => screen.getByTestId('export-preview').textContent

let console: ReturnType<typeof captureConsole>
beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  useUserStore.setState({ user })
  useAudioStore.setState({ audioItem: null, chapter: null, shuffle: false })
})

describe('notes panel', () => {
  it('asks to start playing while nothing is loaded', async () => {
    backend()
    await renderLibraryView(<NotesSideBar />)
    expect(screen.getByText('Start playing an audio to see your notes.')).toBeInTheDocument()
  })

  it("lists the loaded item's notes without a page size, one card each with its actions", async () => {
    const { seen } = backend({
      notes: [note('n1', 'Lichens', 'fungi and algae'), note('n2', 'Barnacles', 'feathery legs')],
    })
    loadGuide()
    await renderLibraryView(<NotesSideBar />)
    await waitFor(() => expect(card('n2')).not.toBeNull())
    expect(Object.fromEntries(seen.list[0])).toEqual({ audio_conversion_id: 'guide' })
    const first = card('n1')
    expect(within(first).getByRole('heading', { name: 'Lichens' })).toBeInTheDocument()
    expect(within(first).getByText('fungi and algae')).toBeInTheDocument()
    expect(
      within(first)
        .getAllByRole('button')
        .map((b) => b.getAttribute('aria-label')),
    ).toEqual(['Edit', 'Share', 'Export', 'Delete'])
    expect(screen.getByRole('button', { name: 'Add New' })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Export all notes' })).toBeInTheDocument()
  })

  it('shows EmptyNotes without notes, and "Failed to load notes" when they cannot be listed', async () => {
    const { state } = backend({ notes: [] })
    loadGuide()
    const view = await renderLibraryView(<NotesSideBar />)
    expect(await screen.findByText('No notes available')).toBeInTheDocument()
    view.unmount()

    state.notes = 'fail'
    await renderLibraryView(<NotesSideBar />)
    expect(await screen.findByRole('heading', { name: 'Failed to load notes' }, { timeout: 4000 })).toBeInTheDocument()
  })

  it('"Add New" spins on its own while its note is saved, and the note heads the list', async () => {
    const { seen, release } = backend({ notes: [note('n1', 'Lichens', 'fungi')], holdSaves: true })
    loadGuide()
    await renderLibraryView(
      <>
        <NotesSideBar />
        <AddAudioNoteButton />
      </>,
    )
    await waitFor(() => expect(card('n1')).not.toBeNull())
    const addNew = screen.getByRole('button', { name: 'Add New' })
    await userEvent.click(addNew)
    await waitFor(() => expect(within(addNew).getByRole('status', { name: 'Loading' })).toBeInTheDocument())
    expect(within(screen.getByRole('button', { name: 'Add Note' })).queryByRole('status')).toBeNull()
    expect(seen.saved).toEqual([
      // The player's chapter is read at once, so the capture finds its text.
      [
        {
          audio_conversion_id: 'guide',
          user_id: 'u-1',
          title: 'Tide Pools',
          body: 'Rocks',
          chapter_id: 'rocks',
          chapter_audio_offset_ms: 0,
        },
      ],
    ])

    act(() => release())
    await waitFor(() => expect(card('new')).not.toBeNull())
    const order = [...document.querySelectorAll('article[data-note-id]')].map((el) => el.getAttribute('data-note-id'))
    expect(order[0]).toBe('new')
  })

  // Every press sends its own save at once; the spinner stays until the last one has answered.
  it.each(['Add New', 'Add Note'])('two quick presses of "%s" send two saves', async (name) => {
    const { state } = backend({ notes: [note('n1', 'Lichens', 'fungi')] })
    const answers: Array<() => void> = []
    server.use(
      http.post(api('/notes/upsert-many'), async ({ request }) => {
        const { notes } = (await request.json()) as { notes: Note[] }
        const id = `saved-${answers.length + 1}`
        await new Promise<void>((resolve) => answers.push(resolve))
        const saved = notes.map((n) => ({ ...n, id }))
        state.notes = [...saved, ...(state.notes as Note[])]
        return HttpResponse.json({ data: saved })
      }),
    )
    loadGuide()
    await renderLibraryView(
      <>
        <NotesSideBar />
        <AddAudioNoteButton />
      </>,
    )
    await waitFor(() => expect(card('n1')).not.toBeNull())
    const button = screen.getByRole('button', { name })
    const spinning = () => within(button).queryByRole('status', { name: 'Loading' }) !== null

    await userEvent.click(button)
    await userEvent.click(button)

    await waitFor(() => expect(answers).toHaveLength(2))
    expect(button).toBeEnabled()
    expect(spinning()).toBe(true)
    act(() => answers[1]())
    await waitFor(() => expect(card('saved-2')).not.toBeNull())
    expect(spinning()).toBe(true)
    act(() => answers[0]())
    await waitFor(() => expect(spinning()).toBe(false))
  })

  it.each([
    {
      name: "the backend's reason",
      answer: () => HttpResponse.json({ error_reason: 'Note not found.', error_type: 'x' }, { status: 404 }),
      text: 'Note not found.',
    },
    {
      name: "the request layer's message for a network failure",
      answer: () => HttpResponse.error(),
      text: expect.stringMatching(/^DELETE to .*\/notes\/n1 failed with unknown error/),
    },
  ])('a failed delete keeps the card and shows $name', async ({ answer, text }) => {
    backend({ notes: [note('n1', 'Lichens', 'fungi')] })
    server.use(http.delete(api('/notes/n1'), answer))
    loadGuide()
    await renderLibraryView(<NotesSideBar />)
    await waitFor(() => expect(card('n1')).not.toBeNull())
    await userEvent.click(within(card('n1')).getByRole('button', { name: 'Delete' }))
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(text))
    expect(card('n1')).not.toBeNull()
  })
})

describe('edit dialog', () => {
  async function openEdit() {
    const { seen } = backend({ notes: [note('n1', 'Lichens', 'fungi')] })
    loadGuide()
    await renderLibraryView(<NotesSideBar />)
    await waitFor(() => expect(card('n1')).not.toBeNull())
    await userEvent.click(within(card('n1')).getByRole('button', { name: 'Edit' }))
    return { seen, dialog: await screen.findByRole('dialog') }
  }

  it('shows the times and the texts, and saves the note as it was with new texts on Enter', async () => {
    const { seen, dialog } = await openEdit()
    expect(within(dialog).getByText('Created 03/01/2024')).toBeInTheDocument()
    expect(within(dialog).getByText('Updated 03/01/2024')).toBeInTheDocument()
    const title = within(dialog).getByLabelText('Title')
    expect(title).toHaveValue('Lichens')
    expect(within(dialog).getByLabelText('Body')).toHaveValue('fungi')

    await userEvent.clear(within(dialog).getByLabelText('Body'))
    await userEvent.clear(title)
    await userEvent.type(title, 'Orange lichens{Enter}')

    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(seen.saved).toEqual([[{ ...note('n1', 'Orange lichens', '') }]])
  })

  it('stays open with the edited texts and says why when the save fails', async () => {
    const { dialog } = await openEdit()
    // An answer that is not JSON fails outside the request layer: the dialog's own text shows.
    server.use(
      http.post(
        api('/notes/upsert-many'),
        () => new HttpResponse('saved?', { headers: { 'Content-Type': 'text/plain' } }),
      ),
    )
    await userEvent.type(within(dialog).getByLabelText('Body'), ' and algae')
    await userEvent.click(within(dialog).getByRole('button', { name: 'Save' }))
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('There was an error while saving the note'))
    expect(screen.getByRole('dialog')).toBeInTheDocument()
    expect(within(dialog).getByLabelText('Body')).toHaveValue('fungi and algae')

    // Closing drops the edit; the next opening starts from the note.
    await userEvent.keyboard('{Escape}')
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    await userEvent.click(within(card('n1')).getByRole('button', { name: 'Edit' }))
    expect(within(await screen.findByRole('dialog')).getByLabelText('Body')).toHaveValue('fungi')
  })
})

describe('share card', () => {
  async function openShare(library = [guide]) {
    backend({ notes: [note('n1', 'Lichens', 'fungi and algae')], library })
    loadGuide()
    await renderLibraryView(<NotesSideBar />)
    await waitFor(() => expect(card('n1')).not.toBeNull())
    await userEvent.click(within(card('n1')).getByRole('button', { name: 'Share' }))
    return screen.findByRole('dialog')
  }

  it("shows the item's cover, title, time and body, and hands title and body to the share facility without waiting", async () => {
    const share = vi.fn(() => new Promise<void>(() => {}))
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator), { share }))
    const dialog = await openShare()
    await waitFor(() => expect(dialog.querySelector('img[alt=""]')).toHaveAttribute('src', guide.cover_img))
    expect(within(dialog).getByText('Lichens')).toBeInTheDocument()
    expect(within(dialog).getByText('03/01/2024')).toBeInTheDocument()
    expect(within(dialog).getByRole('img', { name: 'Orvantide logo' })).toBeInTheDocument()

    await userEvent.click(within(dialog).getByRole('button', { name: 'Share' }))
    expect(share).toHaveBeenCalledWith({ title: 'Lichens', text: 'fungi and algae' })
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(messages(console.log)).toContain('Share button clicked')
  })

  it('copies title and body to the clipboard where there is no share facility; a spinner stands in for a missing cover', async () => {
    const writeText = vi.fn(async () => {})
    vi.stubGlobal('navigator', Object.assign(Object.create(navigator), { share: undefined, clipboard: { writeText } }))
    const dialog = await openShare([])
    expect(within(dialog).getByRole('status', { name: 'Loading' })).toBeInTheDocument()

    await userEvent.click(within(dialog).getByRole('button', { name: 'Share' }))
    expect(writeText).toHaveBeenCalledWith('Lichens\n\nfungi and algae')
    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Note copied to the clipboard'))
    expect(screen.queryByRole('dialog')).toBeNull()
  })
})

describe('export dialog', () => {
  const twoNotes = [
    note('n1', 'Meeting', 'A, B', { chapter_audio_offset_ms: 2500 }),
    note('n2', 'Intro', 'Say "hi"', { chapter_id: 'intro', chapter_audio_offset_ms: 65_432.5 }),
  ]
  const header = 'Title,Body,Created At,Updated At,Timestamp,Paragraph'
  const created = '"March 1st, 2024 at 9:30:00 AM"'

  async function openExportAll(notes = twoNotes) {
    const backendState = backend({ notes })
    loadGuide()
    const view = await renderLibraryView(<NotesSideBar />)
    await waitFor(() => expect(card(notes[0].id!)).not.toBeNull())
    await userEvent.click(screen.getByRole('button', { name: 'Export all notes' }))
    return { ...backendState, view, dialog: await screen.findByRole('dialog') }
  }

  it('previews every loaded note as CSV at first, reading each chapter once through the shared cache', async () => {
    const { seen, view } = await openExportAll()
    await waitFor(() => expect(preview()).toContain('Meeting'))
    expect(preview()).toBe(
      `${header}\nMeeting,"A, B",${created},${created},00:02,1\nIntro,"Say ""hi""",${created},${created},01:05,1`,
    )
    // "rocks" was already read for the player; "intro" once, and kept under the shared key.
    expect(seen.details.filter((c) => c === 'rocks')).toHaveLength(1)
    expect(seen.details.filter((c) => c === 'intro')).toHaveLength(1)
    expect(view.client.getQueryData(['getChapterDetailsReq', 'tok-1', 'guide', 'intro'])).toBeDefined()
  })

  it('switches format and columns; the chosen format stays chosen when pressed again', async () => {
    const { dialog } = await openExportAll()
    await waitFor(() => expect(preview()).toContain('Meeting'))
    const csv = within(dialog).getByRole('radio', { name: 'CSV' })
    await userEvent.click(csv)
    expect(csv).toHaveAttribute('data-state', 'on')

    await userEvent.click(within(dialog).getByRole('button', { name: 'Advanced options' }))
    const switches = within(dialog).getAllByRole('switch')
    expect(switches.map((s) => [s.id.split('-').at(-1), s.getAttribute('aria-checked')])).toEqual([
      ['includePage', 'false'],
      ['includeParagraph', 'true'],
      ['includeUpdatedAt', 'true'],
      ['includeCreatedAt', 'true'],
      ['includeTimestamp', 'true'],
    ])
    await userEvent.click(within(dialog).getByLabelText('Include Page'))
    await userEvent.click(within(dialog).getByLabelText('Include Created at'))
    await userEvent.click(within(dialog).getByRole('radio', { name: 'TXT' }))
    await waitFor(() => expect(preview()).toContain('Page: 7'))
    expect(preview()!.split('\n')).toEqual([
      'Title: Meeting',
      'Body: A, B',
      'Updated At: March 1st, 2024 at 9:30:00 AM',
      'Timestamp: 00:02',
      'Paragraph: 1',
      'Page: 7',
      '',
      'Title: Intro',
      'Body: Say "hi"',
      'Updated At: March 1st, 2024 at 9:30:00 AM',
      'Timestamp: 01:05',
      'Paragraph: 1',
      'Page: 2',
    ])
  })

  it('keeps the text computed before when a chapter cannot be read', async () => {
    const notes = [twoNotes[0], note('n3', 'Lost', 'gone', { chapter_id: 'broken' })]
    const { dialog } = await openExportAll(notes)
    await waitFor(() => expect(messages(console.error)).toContain('Error preparing the notes export'), {
      timeout: 4000,
    })
    expect(preview()).toBe(`${header}\n`)
    await userEvent.click(within(dialog).getByRole('radio', { name: 'TXT' }))
    expect(preview()).toBe('')

    await userEvent.click(within(dialog).getByRole('button', { name: 'Advanced options' }))
    await userEvent.click(within(dialog).getByLabelText('Include Paragraph'))
    await waitFor(() => expect(preview()).toContain('Title: Lost'))
    const without = preview()
    await userEvent.click(within(dialog).getByLabelText('Include Page'))
    await waitFor(
      () => expect(messages(console.error).filter((m) => m === 'Error preparing the notes export')).toHaveLength(2),
      {
        timeout: 4000,
      },
    )
    expect(preview()).toBe(without)
  })

  it('"Export" saves the previewed text as notes-export.txt, also for CSV, and closes 150 ms later', async () => {
    const { dialog } = await openExportAll()
    await waitFor(() => expect(preview()).toContain('Meeting'))
    const text = preview()
    await userEvent.click(within(dialog).getByRole('button', { name: 'Export' }))
    expect(saveTextFile).toHaveBeenCalledWith('notes-export.txt', text)
    expect(screen.getByRole('dialog')).toBeInTheDocument()
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
  })

  it('keeps its choices while the panel stays, and starts afresh when the panel comes again', async () => {
    const { dialog } = await openExportAll()
    await userEvent.click(within(dialog).getByRole('radio', { name: 'TXT' }))
    await userEvent.click(within(dialog).getByRole('button', { name: 'Advanced options' }))
    await userEvent.keyboard('{Escape}')
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())

    await userEvent.click(screen.getByRole('button', { name: 'Export all notes' }))
    let again = await screen.findByRole('dialog')
    expect(within(again).getByRole('radio', { name: 'TXT' })).toHaveAttribute('data-state', 'on')
    expect(within(again).getAllByRole('switch')).toHaveLength(5)
    await userEvent.keyboard('{Escape}')

    // The panel goes and comes back.
    act(() => useAudioStore.setState({ audioItem: null, chapter: null }))
    await screen.findByText('Start playing an audio to see your notes.')
    act(() => useAudioStore.setState({ audioItem: guide, chapter: intro }))
    await userEvent.click(await screen.findByRole('button', { name: 'Export all notes' }))
    again = await screen.findByRole('dialog')
    expect(within(again).getByRole('radio', { name: 'CSV' })).toHaveAttribute('data-state', 'on')
    expect(within(again).queryAllByRole('switch')).toHaveLength(0)
  })

  it("a card's export holds that note alone", async () => {
    backend({ notes: twoNotes })
    loadGuide()
    await renderLibraryView(<NotesSideBar />)
    await waitFor(() => expect(card('n2')).not.toBeNull())
    await userEvent.click(within(card('n2')).getByRole('button', { name: 'Export' }))
    await screen.findByRole('dialog')
    await waitFor(() => expect(preview()).toContain('Intro'))
    expect(preview()).not.toContain('Meeting')
    expect(preview()!.split('\n')).toHaveLength(2)
  })
})
