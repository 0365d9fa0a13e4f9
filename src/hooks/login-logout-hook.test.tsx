import { QueryClientProvider } from '@tanstack/react-query'
import { renderHook, waitFor } from '@testing-library/react'
import { Provider as JotaiProvider, createStore, useAtomValue } from 'jotai'
import { delay, http, HttpResponse } from 'msw'
import { act, type ReactNode } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { AudioLoadContext } from '@/hooks/audio-load-hook'
import { useDeleteAccountMutation } from '@/hooks/delete-account-hook'
import { useLogoutAndClearCache } from '@/hooks/login-logout-hook'
import type { AudioItemDTO } from '@/lib/audio-utils'
import { sessionConversionHistoryAtom } from '@/services/audio-service'
import { useAudioStore } from '@/stores/audio-store'
import { hideExtensionTipAtom } from '@/stores/extension-tip-atom'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { api, server } from '@/test/server'

const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }

function setUp<T>(hook: () => T) {
  const steps: string[] = []
  const releaseAudio = vi.fn(() =>
    steps.push(`release audio, user ${useUserStore.getState().user ? 'present' : 'gone'}`),
  )
  const client = createQueryClient()
  client.setQueryData(['getUserProfileReq', 'tok-ada'], { data: { first_name: 'Ada' } })
  const store = createStore()
  const wrapper = ({ children }: { children: ReactNode }) => (
    <JotaiProvider store={store}>
      <QueryClientProvider client={client}>
        <AudioLoadContext.Provider value={{ loadAudio: vi.fn(), releaseAudio }}>{children}</AudioLoadContext.Provider>
      </QueryClientProvider>
    </JotaiProvider>
  )
  const rendered = renderHook(
    () => ({
      hook: hook(),
      history: useAtomValue(sessionConversionHistoryAtom),
      tip: useAtomValue(hideExtensionTipAtom),
    }),
    { wrapper },
  )
  return { steps, releaseAudio, client, ...rendered }
}

let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  console = captureConsole()
  useUserStore.getState().login(ada)
  useAudioStore.getState().setAudioItem({ audioConversionID: 'a1', audioConversion: {} } as AudioItemDTO)
  localStorage.setItem('sessionConversionHistoryAtom', JSON.stringify([{ id: 'a1' }]))
  localStorage.setItem('hideExtensionTipAtom', 'true')
  localStorage.setItem(
    'audio-prefs-storage',
    '{"state":{"playbackRate":1.5,"volume":0.4,"fontSize":"large"},"version":0}',
  )
  localStorage.setItem('audio_note_capture', 'paragraph')
})

describe('full sign-out', () => {
  it('releases the player, forgets the user, empties history and cache, keeps preferences', async () => {
    const { result, releaseAudio, client, steps } = setUp(() => useLogoutAndClearCache())
    await waitFor(() => expect(result.current.history).toEqual([{ id: 'a1' }]))
    client.getMutationCache().build(client, { mutationKey: ['someChange'] })

    act(() => result.current.hook())

    expect(releaseAudio).toHaveBeenCalledTimes(1)
    expect(steps).toEqual(['release audio, user present'])
    expect(JSON.parse(localStorage.getItem('user-storage')!)).toEqual({ state: { user: null }, version: 0 })
    expect(JSON.parse(localStorage.getItem('sessionConversionHistoryAtom')!)).toEqual([])
    expect(JSON.parse(localStorage.getItem('hideExtensionTipAtom')!)).toBe(false)
    expect(result.current).toMatchObject({ history: [], tip: false })
    expect(useAudioStore.getState()).toMatchObject({ audioItem: null, chapter: null })
    expect(client.getQueryCache().getAll()).toEqual([])
    expect(client.getMutationCache().getAll()).toEqual([])
    expect(localStorage.getItem('audio-prefs-storage')).toContain('"playbackRate":1.5')
    expect(localStorage.getItem('audio_note_capture')).toBe('paragraph')
  })
})

describe('deleting the account', () => {
  // The survey is answered slowly, so a deletion sent without waiting for it lands first.
  function answers(survey: () => Response, deletion: () => Response) {
    const surveys: unknown[] = []
    const arrivals: string[] = []
    const deletions = vi.fn(() => {
      arrivals.push('deletion')
      return deletion()
    })
    server.use(
      http.post(api('/user/post-cancel-survey'), async ({ request }) => {
        surveys.push(await request.json())
        await delay(80)
        arrivals.push('survey answered')
        return survey()
      }),
      http.post(api('/user/deleteUser'), deletions),
    )
    return { surveys, deletions, arrivals }
  }

  it('lets the survey land before the account is deleted', async () => {
    const { arrivals } = answers(
      () => new HttpResponse(null, { status: 204 }),
      () => new HttpResponse(null, { status: 204 }),
    )
    const { result } = setUp(() => useDeleteAccountMutation())

    await act(() => result.current.hook.mutateAsync({ cancelReason: 'Moving on', likedFeatures: '' }))

    expect(arrivals).toEqual(['survey answered', 'deletion'])
    expect(useUserStore.getState().user).toBeNull()
  })

  it('sends the survey, deletes, then signs out fully, even when the survey fails', async () => {
    const { surveys, deletions } = answers(
      () => HttpResponse.error(),
      () => new HttpResponse(null, { status: 204 }),
    )
    const { result, client } = setUp(() => useDeleteAccountMutation())

    await act(() => result.current.hook.mutateAsync({ cancelReason: 'Moving on', likedFeatures: 'Notes' }))

    expect(deletions).toHaveBeenCalledTimes(1)
    await waitFor(() =>
      expect(surveys).toEqual([
        {
          data: {
            email: ada.email,
            is_user_deleted: true,
            user_cancel_reason: 'Moving on',
            user_liked_features: 'Notes',
          },
        },
      ]),
    )
    expect(messages(console.warn)).toContain('Cancel survey request failed')
    expect(messages(console.log)).toContain('Delete account successful')
    expect(useUserStore.getState().user).toBeNull()
    expect(client.getQueryCache().getAll()).toEqual([])
  })

  it('keeps the user signed in when the deletion fails', async () => {
    answers(
      () => new HttpResponse(null, { status: 204 }),
      () => new HttpResponse(null, { status: 500 }),
    )
    const { result, client } = setUp(() => useDeleteAccountMutation())

    await expect(
      act(() => result.current.hook.mutateAsync({ cancelReason: '', likedFeatures: '' })),
    ).rejects.toMatchObject({
      type: 'SERVER_ERROR',
    })

    expect(useUserStore.getState().user).toEqual(ada)
    expect(client.getQueryData(['getUserProfileReq', 'tok-ada'])).toBeDefined()
  })
})
