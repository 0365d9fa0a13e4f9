import { MutationObserver, QueryClientProvider, useQuery } from '@tanstack/react-query'
import { renderHook } from '@testing-library/react'
import type { ReactNode } from 'react'
import { afterEach, describe, expect, it, vi } from 'vitest'
import { checkAppVersion, COMMIT_HASH_KEY, createQueryClient } from '@/app/query-client'
import { captureConsole, messages } from '@/test/console'

function memoryStorage(initial: Record<string, string> = {}, { refuseWrites = false } = {}): Storage {
  const data = new Map(Object.entries(initial))
  return {
    get length() {
      return data.size
    },
    key: (i) => [...data.keys()][i] ?? null,
    getItem: (k) => data.get(k) ?? null,
    setItem: vi.fn((k: string, v: string) => {
      if (refuseWrites) throw new DOMException('quota', 'QuotaExceededError')
      data.set(k, v)
    }),
    removeItem: (k) => void data.delete(k),
    clear: () => data.clear(),
  }
}

describe('checkAppVersion', () => {
  it.each([
    {
      name: 'first start',
      stored: undefined,
      inline: 'abc1234',
      record: { inline: 'abc1234', localStorage: null, shouldPurge: null },
      purge: false,
      after: 'abc1234',
    },
    {
      name: 'same build',
      stored: 'abc1234',
      inline: 'abc1234',
      record: { inline: 'abc1234', localStorage: 'abc1234', shouldPurge: false },
      purge: false,
      after: 'abc1234',
    },
    {
      name: 'new build',
      stored: 'abc1234',
      inline: 'def5678',
      record: { inline: 'def5678', localStorage: 'abc1234', shouldPurge: true },
      purge: true,
      after: 'def5678',
    },
    {
      name: 'build without an identifier',
      stored: 'abc1234',
      inline: undefined,
      record: { inline: undefined, localStorage: 'abc1234', shouldPurge: undefined },
      purge: false,
      after: 'abc1234',
    },
  ])('$name', ({ stored, inline, record, purge, after }) => {
    const console = captureConsole()
    const client = createQueryClient()
    client.setQueryData(['cached'], 1)
    const storage = memoryStorage(stored ? { [COMMIT_HASH_KEY]: stored } : {})

    checkAppVersion(client, storage, inline)

    expect(console.log).toHaveBeenCalledWith('App Versions:', record)
    expect(messages(console.log).includes('Purging query cache due to version change')).toBe(purge)
    expect(client.getQueryState(['cached'])?.isInvalidated).toBe(purge)
    expect(storage.getItem(COMMIT_HASH_KEY)).toBe(after)
    expect(storage.setItem).toHaveBeenCalledTimes(inline && inline !== stored ? 1 : 0)
    expect(console.error).not.toHaveBeenCalled()
  })

  it('goes on when storage refuses the write', () => {
    const console = captureConsole()
    const storage = memoryStorage({ [COMMIT_HASH_KEY]: 'abc1234' }, { refuseWrites: true })

    expect(() => checkAppVersion(createQueryClient(), storage, 'def5678')).not.toThrow()

    expect(console.error).toHaveBeenCalledExactlyOnceWith(
      'Failed to update localStorage commitHash',
      expect.any(DOMException),
    )
    expect(storage.getItem(COMMIT_HASH_KEY)).toBe('abc1234')
  })
})

describe('retry rules', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it('retries a failing query once after 1 s, logging both failures', async () => {
    vi.useFakeTimers()
    const console = captureConsole()
    const client = createQueryClient()
    const failure = new Error('backend down')
    const queryFn = vi.fn().mockRejectedValue(failure)
    const wrapper = ({ children }: { children: ReactNode }) => (
      <QueryClientProvider client={client}>{children}</QueryClientProvider>
    )

    const { result } = renderHook(() => useQuery({ queryKey: ['items'], queryFn }), { wrapper })
    await vi.waitFor(() => expect(queryFn).toHaveBeenCalledTimes(1))
    await vi.advanceTimersByTimeAsync(999)
    expect(queryFn).toHaveBeenCalledTimes(1)
    await vi.advanceTimersByTimeAsync(1)
    await vi.waitFor(() => expect(result.current.isError).toBe(true))

    expect(queryFn).toHaveBeenCalledTimes(2)
    expect(result.current.error).toBe(failure)
    expect(console.error.mock.calls).toEqual([
      ['Query failed #0 Retrying...', failure],
      ['Query failed #1', failure],
    ])
  })

  it('never repeats a failing change and logs it once', async () => {
    const console = captureConsole()
    const failure = new Error('rejected')
    const mutationFn = vi.fn().mockRejectedValue(failure)
    const observer = new MutationObserver(createQueryClient(), { mutationFn })

    await expect(observer.mutate(undefined)).rejects.toBe(failure)

    expect(mutationFn).toHaveBeenCalledTimes(1)
    expect(console.error.mock.calls).toEqual([['Mutation failed #0', failure]])
  })
})
