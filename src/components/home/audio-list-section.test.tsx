import { act, fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { delay, http, HttpResponse } from 'msw'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { AudioListSection } from '@/components/home/audio-list-section'
import type { AudioItemDTO, ProcessingQueueItemDTO } from '@/lib/audio-utils'
import { useUserStore } from '@/stores/user-store'
import { makeChapter, makeItem, tag } from '@/test/audio-fixtures'
import { captureConsole } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }
const red = tag('to-read', '#EB144C')
const blue = tag('to-read', '#0693E3')

function backend(items: AudioItemDTO[] | 'fail' | 'hang', queue: ProcessingQueueItemDTO[] | 'fail' = []) {
  server.use(
    http.get(api('/audio/'), async () => {
      if (items === 'hang') await delay('infinite')
      if (items === 'fail')
        return HttpResponse.json({ error_reason: 'Library offline', error_type: 'x' }, { status: 500 })
      return HttpResponse.json({ data: items })
    }),
    http.get(api('/audio/getProcessingQueue'), () =>
      queue === 'fail'
        ? HttpResponse.json({ error_reason: 'Queue offline', error_type: 'x' }, { status: 500 })
        : HttpResponse.json({ processingQueue: queue }),
    ),
  )
}

const cardTitles = () => [...document.querySelectorAll('[data-audio-id] h3')].map((heading) => heading.textContent)

beforeEach(() => {
  captureConsole()
  useUserStore.setState({ user })
})

describe('library section states', () => {
  it('shows the spinner until the list answers, also while another read holds it up', async () => {
    backend('hang')
    await renderLibraryView(<AudioListSection search="" />)
    expect(screen.getByRole('status', { name: 'Loading' })).toBeInTheDocument()

    backend([makeItem('a')])
    const { client } = await renderLibraryView(<AudioListSection search="" isLoading />)
    await waitFor(() => expect(client.getQueryData(['listAudioItemsReq', 'tok-1'])).toBeDefined())
    expect(screen.getAllByRole('status', { name: 'Loading' }).length).toBeGreaterThan(0)
    expect(document.querySelector('[data-audio-id]')).toBeNull()
  })

  it('shows the backend reason with "Refresh" when the list fails, and never the queue error', async () => {
    backend('fail', 'fail')
    await renderLibraryView(<AudioListSection search="" />)
    expect(await screen.findByRole('heading', { name: 'Library offline' }, { timeout: 5000 })).toBeInTheDocument()
    expect(screen.getByRole('button', { name: 'Refresh' })).toBeInTheDocument()
    expect(screen.queryByText('The request timed out.')).toBeNull()
    expect(screen.queryByText('Queue offline')).toBeNull()
  })

  it('adds "The request timed out." when the list request timed out', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    try {
      backend('hang')
      await renderLibraryView(<AudioListSection search="" />)
      // Two attempts of ten seconds each, a second apart.
      await act(() => vi.advanceTimersByTimeAsync(22_000))
      expect(await screen.findByText('The request timed out.')).toBeInTheDocument()
      expect(screen.getByRole('heading', { level: 2, name: /failed with timeout error/ })).toBeInTheDocument()
    } finally {
      vi.useRealTimers()
    }
  })

  it('says "No audio items found" only when there are neither items nor processing entries', async () => {
    backend([], [{ id: 'q', status: 'complete' }])
    await renderLibraryView(<AudioListSection search="" />)
    expect(await screen.findByText('No audio items found')).toBeInTheDocument()
  })

  it('leaves an empty grid, without the empty text, when search hides every item', async () => {
    backend([makeItem('a', { title: 'Tides' })])
    await renderLibraryView(<AudioListSection search="zzz" />)
    expect(await screen.findByTestId('library-grid')).toBeInTheDocument()
    expect(cardTitles()).toEqual([])
    expect(screen.queryByText('No audio items found')).toBeNull()
  })
})

describe('a large library', () => {
  it('draws only the cards in view', async () => {
    const items = Array.from({ length: 5000 }, (_, i) => makeItem(`i${i}`, { title: `Doc ${i}` }))
    backend(items)
    await renderLibraryView(<AudioListSection search="" />)
    await screen.findByText('Doc 0')
    const drawn = document.querySelectorAll('[data-audio-id]').length
    expect(drawn).toBeGreaterThan(0)
    expect(drawn).toBeLessThan(100)
  })
})

describe('processing cards', () => {
  it('come first, in queue order, with spinner or error mark and the status label', async () => {
    backend(
      [makeItem('a', { title: 'Done item' })],
      [
        { id: 'p1', status: 'downloadedPDF', title: 'Fetching' },
        { id: 'p2', status: 'complete', title: 'Finished' },
        { id: 'p3', status: 'Error_Not_Enough_Credit' },
        { id: 'p4', status: 'mystery', title: 'Odd' },
        { id: 'p5', status: 'deleted', title: 'Gone' },
      ],
    )
    await renderLibraryView(<AudioListSection search="nothing matches" />)
    await screen.findByText('Fetching')
    const cards = [...document.querySelectorAll<HTMLElement>('[data-processing-id]')]
    expect(cards.map((card) => card.dataset.processingId)).toEqual(['p1', 'p3', 'p4'])
    const [fetching, credit, odd] = cards
    expect(within(fetching).getByText('Downloaded PDF')).toBeInTheDocument()
    expect(within(fetching).getByRole('status')).toBeInTheDocument()
    expect(within(credit).getByText('Processing')).toBeInTheDocument()
    expect(within(credit).getByText('Not enough credit')).toBeInTheDocument()
    expect(within(credit).getByRole('img', { name: 'Error' })).toBeInTheDocument()
    expect(within(odd).getByRole('img', { name: 'Error' })).toBeInTheDocument()
    expect(odd.querySelector('p')!.textContent).toBe('')
  })
})

describe('tag filter', () => {
  const items = [
    makeItem('a', { title: 'Alpha', tags: [red, tag('work')] }),
    makeItem('b', { title: 'Beta', tags: [blue] }),
    makeItem('c', { title: 'Gamma', tags: [red] }),
  ]

  it('lists each tag with its count and narrows the grid by the chosen tags', async () => {
    backend(items)
    const userActions = userEvent.setup()
    await renderLibraryView(<AudioListSection search="" />)
    await screen.findByText('Alpha')
    const pill = screen.getByTestId('tag-filter')
    expect(pill).toHaveTextContent('All tags')

    await userActions.click(pill)
    const rows = await screen.findAllByRole('menuitem')
    expect(rows.map((row) => [row.dataset.filterTag, row.dataset.filterColor, row.textContent])).toEqual([
      ['to-read', '#EB144C', 'to-read2'],
      ['work', '#FF6900', 'work1'],
      ['to-read', '#0693E3', 'to-read1'],
    ])

    await userActions.click(rows[0])
    expect(cardTitles()).toEqual(['Alpha', 'Gamma'])
    // Same label, another colour: a second filter tag.
    await userActions.click(rows[2])
    expect(cardTitles()).toEqual(['Alpha', 'Beta', 'Gamma'])
    expect(pill).toHaveTextContent('Filter:')

    await userActions.keyboard('{Escape}')
    // Removing one of the two leaves the other; the menu stays shut.
    const removes = within(pill).getAllByRole('button', { name: 'Remove to-read' })
    await userActions.click(removes[0])
    expect(cardTitles()).toEqual(['Beta'])
    expect(screen.queryByRole('menu')).toBeNull()
  })

  it('offers "Try creating a tag" when the library has no tags', async () => {
    backend([makeItem('a')])
    const userActions = userEvent.setup()
    await renderLibraryView(<AudioListSection search="" />)
    await screen.findByText('Item a')
    await userActions.click(screen.getByTestId('tag-filter'))
    expect(await screen.findByText('Try creating a tag')).toBeInTheDocument()
  })
})

describe('starting an item from its card', () => {
  const chapters = [makeChapter('c1', { children: [makeChapter('c1a')] }), makeChapter('c2')]

  it.each([
    ['a chapter-based item opens its first chapter', makeItem('book', { chapters }), '/readalong/book/c1'],
    [
      'an item without chapters opens with an empty chapter id',
      makeItem('essay', { chapters: [] }),
      '/readalong/essay/',
    ],
  ])('%s', async (_name, item, path) => {
    backend([item])
    const userActions = userEvent.setup()
    const { router, loadAudio } = await renderLibraryView(<AudioListSection search="" />)
    await userActions.click(await screen.findByRole('heading', { name: item.title! }))
    expect(loadAudio).toHaveBeenCalledWith(item)
    await waitFor(() => expect(router.state.location.pathname).toBe(path))
  })

  it('opens the item menu on a press that comes without hovering first', async () => {
    backend([makeItem('book', { chapters })])
    await renderLibraryView(<AudioListSection search="" />)
    const options = await screen.findByRole('button', { name: 'Options' })
    fireEvent.pointerDown(options, { button: 0, pointerType: 'touch' })
    expect(await screen.findByRole('menuitem', { name: 'Rename' })).toBeInTheDocument()
  })

  it('ignores the options button and clicks inside the item dialogs', async () => {
    const item = makeItem('book', { chapters })
    backend([item])
    const userActions = userEvent.setup()
    const { router, loadAudio } = await renderLibraryView(<AudioListSection search="" />)
    await userActions.hover(await screen.findByRole('heading', { name: item.title! }))
    await userActions.click(await screen.findByRole('button', { name: 'Options' }))
    await userActions.click(await screen.findByRole('menuitem', { name: 'Rename' }))
    await userActions.click(within(await screen.findByRole('dialog')).getByRole('textbox'))
    expect(loadAudio).not.toHaveBeenCalled()
    expect(router.state.location.pathname).toBe('/home')
  })
})
