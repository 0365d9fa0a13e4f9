import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { AudioListItem } from '@/components/home/audio-list-item'
import type { AudioItemDTO, TagDTO } from '@/lib/audio-utils'
import type { ListAudioItemsResponse } from '@/services/api-service'
import { useUserStore } from '@/stores/user-store'
import { makeChapter, makeItem, tag } from '@/test/audio-fixtures'
import { captureConsole, messages } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn(), loading: vi.fn(), dismiss: vi.fn() }),
}))

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }
const science = tag('Science', '#0693E3')
const work = tag('Work', '#FF6900')

let console: ReturnType<typeof captureConsole>
beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  useUserStore.setState({ user })
})

/** Two cached lists (two sign-ins' keys) holding the item, so "every list" is visible. */
async function setUp(item: AudioItemDTO, tagSet: TagDTO[] = []) {
  const client = createQueryClient()
  const other = makeItem('other')
  for (const token of ['tok-1', 'tok-old']) {
    client.setQueryData<ListAudioItemsResponse>(['listAudioItemsReq', token], { data: [item, other] })
  }
  // The invalidation's refetch answers with the service's state.
  server.use(http.get(api('/audio/'), () => HttpResponse.json({ data: [item, other] })))
  const view = await renderLibraryView(<AudioListItem item={item} tagSet={tagSet} />, client)
  const actions = userEvent.setup()
  // The pointer reaches the card before it presses its options button.
  await actions.hover(document.querySelector('[data-audio-id]')!)
  await actions.click(screen.getByRole('button', { name: 'Options' }))
  const open = async (entry: string) => {
    await actions.click(await screen.findByRole('menuitem', { name: entry }))
    return screen.findByRole('dialog')
  }
  const cached = (token: string) =>
    client
      .getQueryData<ListAudioItemsResponse>(['listAudioItemsReq', token])!
      .data.find((i) => i.audioConversionID === item.audioConversionID)
  return { ...view, actions, open, cached }
}

function answerPatch(status = 200) {
  const bodies: unknown[] = []
  server.use(
    http.patch(api('/audio/item-1'), async ({ request }) => {
      bodies.push(await request.json())
      return status === 200
        ? HttpResponse.json({ data: {} })
        : HttpResponse.json({ error_reason: 'Title rejected', error_type: 'x' }, { status })
    }),
  )
  return bodies
}

describe('item menu', () => {
  it('lists Rename, Add tags and Delete; closing a dialog closes the menu and focuses the trigger', async () => {
    const { actions, open } = await setUp(makeItem('item-1'))
    expect(screen.getAllByRole('menuitem').map((entry) => entry.textContent?.trim())).toEqual([
      'Rename',
      'Add tags',
      'Delete',
    ])
    const dialog = await open('Rename')
    expect(dialog).toBeInTheDocument()
    // The menu counts as open, with its content hidden.
    expect(screen.getByRole('menu', { hidden: true })).toHaveClass('hidden')
    await actions.keyboard('{Escape}')
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(screen.queryByRole('menu', { hidden: true })).toBeNull()
    await waitFor(() => expect(screen.getByRole('button', { name: 'Options' })).toHaveFocus())
  })
})

describe('rename', () => {
  it.each([
    ['a typed title, untrimmed', 'Old', ' New title ', { title: ' New title ' }],
    ['an untitled item saved as is takes the default title', null, null, { title: 'Untitled' }],
  ])('saves %s and patches every cached list', async (_name, title, typed, body) => {
    const bodies = answerPatch()
    const item = makeItem('item-1', { title, chapters: [makeChapter('a'), makeChapter('b')] })
    const { actions, open, cached } = await setUp(item)
    const dialog = await open('Rename')
    expect(within(dialog).getByText('2 chapters')).toBeInTheDocument()
    const field = within(dialog).getByRole('textbox', { name: 'Title' })
    if (typed !== null) {
      await actions.clear(field)
      await actions.type(field, typed)
    }
    await actions.click(within(dialog).getByRole('button', { name: 'Save' }))

    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(bodies).toEqual([body])
    expect(toast.success).toHaveBeenCalledWith('Update title successful')
    expect(messages(console.log)).toContain('Updated audio item successfully')
    expect(cached('tok-old')!.title).toBe(body.title)
  })

  it('keeps the dialog and the lists as they were when the service refuses', async () => {
    answerPatch(400)
    const { actions, open, cached } = await setUp(makeItem('item-1', { title: 'Old' }))
    const dialog = await open('Rename')
    await actions.type(within(dialog).getByRole('textbox'), '!{Enter}')
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Title rejected'))
    expect(screen.getByRole('dialog')).toBeInTheDocument()
    expect(cached('tok-1')!.title).toBe('Old')
  })
})

describe('delete', () => {
  it('removes the item from every cached list once the service confirms', async () => {
    let sent: unknown
    server.use(
      http.post(api('/audio/deleteAudioItem'), async ({ request }) => {
        sent = await request.json()
        return HttpResponse.json({ data: {} })
      }),
    )
    const { actions, open, client } = await setUp(makeItem('item-1', { title: 'Doomed' }))
    server.use(http.get(api('/audio/'), () => HttpResponse.json({ data: [makeItem('other')] })))
    const dialog = await open('Delete')
    expect(within(dialog).getByText('Doomed')).toBeInTheDocument()
    expect(within(dialog).getByText('No chapters')).toBeInTheDocument()
    await actions.click(within(dialog).getByRole('button', { name: 'Delete' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(sent).toEqual({ audioConversionId: 'item-1' })
    expect(
      client
        .getQueryData<ListAudioItemsResponse>(['listAudioItemsReq', 'tok-old'])!
        .data.map((i) => i.audioConversionID),
    ).toEqual(['other'])
    expect(toast.success).not.toHaveBeenCalled()
  })

  it('shows the request layer fallback for a failure without a reason', async () => {
    server.use(http.post(api('/audio/deleteAudioItem'), () => new HttpResponse('oops', { status: 500 })))
    const { actions, open, cached } = await setUp(makeItem('item-1'))
    await actions.click(within(await open('Delete')).getByRole('button', { name: 'Delete' }))
    await waitFor(() => expect(toast.error).toHaveBeenCalled())
    expect(vi.mocked(toast.error).mock.calls[0][0]).toMatch(/failed with status 500/)
    expect(screen.getByRole('dialog')).toBeInTheDocument()
    expect(cached('tok-1')).toBeDefined()
  })
})

describe('edit tags', () => {
  const labels = (section: string) =>
    [...screen.getByTestId(section).querySelectorAll<HTMLElement>('[data-tag-label]')].map(
      (badge) => `${badge.dataset.tagLabel}${badge.dataset.tagColor}`,
    )

  it('edits a working list: other tags once, new tags always, removals by entry; saves the whole list', async () => {
    const bodies = answerPatch()
    const item = makeItem('item-1', { tags: [science] })
    const { actions, open, cached } = await setUp(item, [science, work])
    const dialog = await open('Add tags')
    expect(labels('other-tags')).toEqual(['Science#0693E3', 'Work#FF6900'])

    await actions.click(within(dialog).getByRole('button', { name: 'Add Science' }))
    await actions.click(within(dialog).getByRole('button', { name: 'Add Work' }))
    expect(labels('saved-tags')).toEqual(['Science#0693E3', 'Work#FF6900'])

    // Through the form an equal tag is added again. Colours: the library's first.
    const swatches = within(dialog)
      .getAllByRole('button', { pressed: false })
      .filter((b) => b.dataset.color)
    expect(swatches.map((s) => s.dataset.color).slice(0, 2)).toEqual(['#FF6900', '#ABB8C3'])
    await actions.type(within(dialog).getByPlaceholderText('Label'), 'Science')
    await actions.click(within(dialog).getByRole('button', { name: '#0693E3' }))
    await actions.click(within(dialog).getByRole('button', { name: 'Add new tag' }))
    expect(labels('saved-tags')).toEqual(['Science#0693E3', 'Work#FF6900', 'Science#0693E3'])

    await actions.click(within(screen.getByTestId('saved-tags')).getAllByRole('button', { name: 'Remove Science' })[0])
    expect(labels('saved-tags')).toEqual(['Work#FF6900', 'Science#0693E3'])

    await actions.click(within(dialog).getByRole('button', { name: 'Save' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    expect(bodies).toEqual([{ tags: [work, science] }])
    expect(toast.success).toHaveBeenCalledWith('Update Successful')
    expect(cached('tok-old')!.tags).toEqual([work, science])
  })

  it('sends an empty list when the last tag is removed', async () => {
    const bodies = answerPatch()
    const { actions, open } = await setUp(makeItem('item-1', { tags: [science] }), [science])
    const dialog = await open('Add tags')
    await actions.click(within(screen.getByTestId('saved-tags')).getByRole('button', { name: 'Remove Science' }))
    await actions.click(within(dialog).getByRole('button', { name: 'Save' }))
    await waitFor(() => expect(bodies).toEqual([{ tags: [] }]))
  })

  it.each([
    ['an empty label', '', 'String must contain at least 1 character(s)'],
    ['a label of 81 characters', 'x'.repeat(81), 'String must contain at most 80 character(s)'],
  ])('refuses %s', async (_name, label, message) => {
    const { actions, open } = await setUp(makeItem('item-1'))
    const dialog = await open('Add tags')
    if (label) await actions.type(within(dialog).getByPlaceholderText('Label'), label)
    await actions.click(within(dialog).getByRole('button', { name: 'Add new tag' }))
    expect(await within(dialog).findByText(message)).toBeInTheDocument()
    expect(labels('saved-tags')).toEqual([])
  })

  it('refuses a library colour that is not seven characters long', async () => {
    const { actions, open } = await setUp(makeItem('item-1'), [tag('short', '#FFF')])
    const dialog = await open('Add tags')
    await actions.type(within(dialog).getByPlaceholderText('Label'), 'ok')
    await actions.click(within(dialog).getByRole('button', { name: 'Add new tag' }))
    expect(await within(dialog).findByText('String must contain at least 7 character(s)')).toBeInTheDocument()
  })

  it('keeps the working list open after a failed save', async () => {
    answerPatch(500)
    const { actions, open, cached } = await setUp(makeItem('item-1', { tags: [science] }), [science])
    const dialog = await open('Add tags')
    await actions.click(within(screen.getByTestId('saved-tags')).getByRole('button', { name: 'Remove Science' }))
    await actions.click(within(dialog).getByRole('button', { name: 'Save' }))
    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Title rejected'))
    expect(labels('saved-tags')).toEqual([])
    expect(cached('tok-1')!.tags).toEqual([science])
  })
})
