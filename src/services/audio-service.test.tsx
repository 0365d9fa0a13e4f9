import { focusManager } from '@tanstack/react-query'
import { act, waitFor } from '@testing-library/react'
import { createStore } from 'jotai'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import {
  useChapterDetailsQuery,
  useListAudioQuery,
  useProcessingQueueQuery,
  useRequestUrlAudioConversionMutation,
} from '@/services/audio-service'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { renderWithClient } from '@/test/render'
import { api, server } from '@/test/server'

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }

let console: ReturnType<typeof captureConsole>
beforeEach(() => {
  console = captureConsole()
  useUserStore.setState({ user })
})
afterEach(() => {
  focusManager.setFocused(undefined)
})

function countRequests() {
  const seen = { list: 0, queue: 0 }
  server.use(
    http.get(api('/audio/'), () => {
      seen.list += 1
      return HttpResponse.json({ data: [] })
    }),
    http.get(api('/audio/getProcessingQueue'), () => {
      seen.queue += 1
      return HttpResponse.json({ processingQueue: [] })
    }),
  )
  return seen
}

describe('library polling', () => {
  it('polls list and queue every 25 s, not while the window is hidden, and at once when it shows again', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true })
    try {
      const seen = countRequests()
      const { client } = renderWithClient(() => [useListAudioQuery(), useProcessingQueueQuery()])
      await waitFor(() => expect(seen).toEqual({ list: 1, queue: 1 }))
      expect(
        client
          .getQueryCache()
          .getAll()
          .map((q) => q.queryKey),
      ).toEqual([
        ['listAudioItemsReq', 'tok-1'],
        ['getProcessingQueueReq', 'tok-1'],
      ])

      await act(() => vi.advanceTimersByTimeAsync(25_000))
      await waitFor(() => expect(seen).toEqual({ list: 2, queue: 2 }))

      act(() => focusManager.setFocused(false))
      await act(() => vi.advanceTimersByTimeAsync(60_000))
      expect(seen).toEqual({ list: 2, queue: 2 })

      act(() => focusManager.setFocused(true))
      await waitFor(() => expect(seen).toEqual({ list: 3, queue: 3 }))
    } finally {
      vi.useRealTimers()
    }
  })

  it('asks nothing while no one is signed in', async () => {
    useUserStore.setState({ user: null })
    const seen = countRequests()
    const { result } = renderWithClient(() => useListAudioQuery())
    await act(() => new Promise((resolve) => setTimeout(resolve, 30)))
    expect(result.current.fetchStatus).toBe('idle')
    expect(seen).toEqual({ list: 0, queue: 0 })
  })

  it('waits for both ids before asking for chapter details', async () => {
    let asked = 0
    server.use(
      http.get(api('/audio/a1/chapter/c1'), () => {
        asked += 1
        return HttpResponse.json({ chapter_detail: { id: 'c1' } })
      }),
    )
    const { result, rerender } = renderWithClient(({ chapter }: { chapter: string } = { chapter: '' }) =>
      useChapterDetailsQuery('a1', chapter),
    )
    expect(result.current.fetchStatus).toBe('idle')
    rerender({ chapter: 'c1' })
    await waitFor(() => expect(result.current.data).toEqual({ id: 'c1' }))
    expect(asked).toBe(1)
  })
})

describe('link conversion', () => {
  it('appends the record to the history and refetches the queue at once, not the list', async () => {
    const seen = countRequests()
    server.use(
      http.post(api('/audio/convert-url'), () =>
        HttpResponse.json({ audioConversion: { id: 'new', conversionURLOriginal: 'https://a.test' } }),
      ),
    )
    const { result } = renderWithClient(
      () => [useProcessingQueueQuery(), useRequestUrlAudioConversionMutation()] as const,
    )
    await waitFor(() => expect(seen.queue).toBe(1))
    await act(() => result.current[1].mutateAsync('https://a.test'))
    expect(seen).toEqual({ list: 0, queue: 2 })
    expect(JSON.parse(localStorage.getItem('sessionConversionHistoryAtom')!)).toEqual([
      { id: 'new', conversionURLOriginal: 'https://a.test' },
    ])
    expect(messages(console.log)).toContain('Successfully requested converted url')
  })

  // A new start of the program: the atom store is fresh, local storage is not.
  it.each([
    {
      name: 'two records of an earlier run',
      stored: '[{"id":"old1"},{"id":"old2"}]',
      before: [{ id: 'old1' }, { id: 'old2' }],
    },
    { name: 'an object', stored: '{"id":"old1"}', before: [] },
    { name: 'a text', stored: '"old1"', before: [] },
    { name: 'null', stored: 'null', before: [] },
    { name: 'no JSON at all', stored: '[{"id"', before: [] },
  ])('after a restart appends to $name stored before (not a list counts as empty)', async ({ stored, before }) => {
    localStorage.setItem('sessionConversionHistoryAtom', stored)
    server.use(http.post(api('/audio/convert-url'), () => HttpResponse.json({ audioConversion: { id: 'new' } })))
    server.use(http.get(api('/audio/getProcessingQueue'), () => HttpResponse.json({ processingQueue: [] })))
    const { result } = renderWithClient(() => useRequestUrlAudioConversionMutation(), undefined, createStore())

    await act(() => result.current.mutateAsync('https://a.test'))

    expect(JSON.parse(localStorage.getItem('sessionConversionHistoryAtom')!)).toEqual([...before, { id: 'new' }])
  })
})
