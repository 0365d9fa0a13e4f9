import { QueryClient } from '@tanstack/react-query'
import { waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { act } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { getUserPreferencesReq, updateUserPreferencesReq } from '@/services/api-service'
import {
  avatarLetters,
  useIsInvalidSubscription,
  useNameAndEmail,
  usePatchUserProfileMutation,
  useUpdateUserPreferencesMutation,
  useUserProfileQuery,
} from '@/services/user-service'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { renderWithClient } from '@/test/render'
import { api, server } from '@/test/server'

const ada = { email: 'bo.ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }

beforeEach(() => {
  captureConsole()
  useUserStore.setState({ user: ada })
})

describe('preferences and the local note-capture copy', () => {
  it.each([
    { answer: { voice: 'AMY' }, local: null, expected: 'sentence' },
    { answer: { voice: 'AMY' }, local: 'paragraph', expected: 'paragraph' },
    { answer: { voice: 'AMY', audio_note_capture: null }, local: 'paragraph', expected: 'paragraph' },
    { answer: { voice: 'AMY', audio_note_capture: 'paragraph' }, local: 'sentence', expected: 'paragraph' },
    { answer: { audio_note_capture: 'sentence' }, local: 'paragraph', expected: 'sentence' },
    { answer: {}, local: 'garbage', expected: 'sentence' },
  ])('answer $answer with local copy $local -> $expected', async ({ answer, local, expected }) => {
    if (local !== null) localStorage.setItem('audio_note_capture', local)
    server.use(http.get(api('/user/preferences'), () => HttpResponse.json(answer)))

    const preferences = await getUserPreferencesReq('tok-ada')

    expect(preferences).toEqual({ ...answer, audio_note_capture: expected })
  })

  it.each([
    { updates: { voice: 'DAN' as const }, local: 'sentence' },
    { updates: { audio_note_capture: 'paragraph' as const }, local: 'paragraph' },
  ])('saving $updates leaves the local copy at $local, even when the request fails', async ({ updates, local }) => {
    localStorage.setItem('audio_note_capture', 'sentence')
    let storedWhenSent: string | null = null
    let body: unknown
    server.use(
      http.post(api('/user/preferences'), async ({ request }) => {
        storedWhenSent = localStorage.getItem('audio_note_capture')
        body = await request.json()
        return new HttpResponse(null, { status: 500 })
      }),
    )

    await expect(updateUserPreferencesReq('tok-ada', updates)).rejects.toMatchObject({ type: 'SERVER_ERROR' })

    expect(body).toEqual({ updates })
    expect(storedWhenSent).toBe(local)
    expect(localStorage.getItem('audio_note_capture')).toBe(local)
  })

  it('patches every cached preferences record at once, then fetches again', async () => {
    let serverVoice = 'AMY'
    server.use(
      http.get(api('/user/preferences'), () => HttpResponse.json({ voice: serverVoice })),
      http.post(api('/user/preferences'), async () => {
        await new Promise((resolve) => setTimeout(resolve, 20))
        serverVoice = 'WILL'
        return HttpResponse.json({ data: { voice: 'WILL' } })
      }),
    )
    const { client, result } = renderWithClient(() => useUpdateUserPreferencesMutation())
    client.setQueryData(['getUserPreferencesReq', 'tok-ada'], { voice: 'AMY', audio_note_capture: 'sentence' })
    client.setQueryData(['getUserPreferencesReq', 'tok-old'], { voice: 'LIV', audio_note_capture: 'paragraph' })

    await act(() => result.current.mutateAsync({ voice: 'WILL' }))

    expect(client.getQueryData(['getUserPreferencesReq', 'tok-ada'])).toEqual({
      voice: 'WILL',
      audio_note_capture: 'sentence',
    })
    expect(client.getQueryData(['getUserPreferencesReq', 'tok-old'])).toEqual({
      voice: 'WILL',
      audio_note_capture: 'paragraph',
    })
    expect(client.getQueryState(['getUserPreferencesReq', 'tok-ada'])?.isInvalidated).toBe(true)
  })
})

describe('profile change', () => {
  it('writes the changes into the cached profile and refetches it', async () => {
    const reads = vi.fn(() => HttpResponse.json({ data: { first_name: 'Mira', last_name: 'Stone' } }))
    let patched: unknown
    server.use(
      http.get(api('/user/profile'), reads),
      http.patch(api('/user/profile'), async ({ request }) => {
        patched = await request.json()
        return HttpResponse.json({ data: { first_name: 'Mira', last_name: 'Stone' } })
      }),
    )
    const { client, result } = renderWithClient(() => ({
      profile: useUserProfileQuery(),
      patch: usePatchUserProfileMutation(),
    }))
    await waitFor(() => expect(result.current.profile.isSuccess).toBe(true))
    expect(reads).toHaveBeenCalledTimes(1)

    await act(() => result.current.patch.mutateAsync({ last_name: 'Stone' }))

    expect(patched).toEqual({ updates: { last_name: 'Stone' } })
    await waitFor(() => expect(reads).toHaveBeenCalledTimes(2))
    expect(client.getQueryData(['getUserProfileReq', 'tok-ada'])).toEqual({
      data: { first_name: 'Mira', last_name: 'Stone' },
    })
  })

  it('fails with "User not logged in" and sends nothing without a token', async () => {
    useUserStore.setState({ user: null })
    const { result } = renderWithClient(() => usePatchUserProfileMutation())
    await expect(act(() => result.current.mutateAsync({ first_name: 'x' }))).rejects.toThrow('User not logged in')
  })
})

describe('avatar letters', () => {
  it.each([
    { fullName: 'mira stone', email: 'x@example.com', letters: 'MI' },
    { fullName: 'mira', email: undefined, letters: 'MI' },
    { fullName: 'J', email: 'bo@example.com', letters: 'J' },
    { fullName: undefined, email: 'bo@example.com', letters: 'BO' },
    { fullName: undefined, email: '', letters: 'OR' },
    { fullName: undefined, email: undefined, letters: 'OR' },
    { fullName: '🎧dj', email: undefined, letters: '🎧D' },
  ])('$fullName / $email -> $letters', ({ fullName, email, letters }) => {
    expect(avatarLetters(fullName, email)).toBe(letters)
  })

  it.each([
    { profile: { first_name: 'mira' }, fullName: 'mira', letters: 'MI' },
    { profile: { first_name: ' ', last_name: 'stone ' }, fullName: 'stone', letters: 'ST' },
    { profile: {}, fullName: undefined, letters: 'BO' },
  ])('useNameAndEmail with $profile', async ({ profile, fullName, letters }) => {
    server.use(http.get(api('/user/profile'), () => HttpResponse.json({ data: profile })))
    const { result } = renderWithClient(() => useNameAndEmail())

    await waitFor(() => expect(result.current.letters).toBe(letters))
    expect(result.current).toMatchObject({ email: ada.email, fullName })
  })
})

describe('useIsInvalidSubscription', () => {
  it.each([
    { name: 'loading', answer: () => new Promise<never>(() => {}), settles: false, expected: false },
    { name: 'failed', answer: () => new HttpResponse(null, { status: 500 }), settles: true, expected: false },
    {
      name: 'active',
      answer: () => HttpResponse.json({ metering: { is_active_subscription: true } }),
      settles: true,
      expected: false,
    },
    {
      name: 'inactive',
      answer: () => HttpResponse.json({ metering: { is_active_subscription: false } }),
      settles: true,
      expected: true,
    },
    { name: 'without metering', answer: () => HttpResponse.json({ email: 'x' }), settles: true, expected: false },
  ])('$name -> $expected', async ({ answer, settles, expected }) => {
    server.use(http.get(api('/user/summary'), answer))
    // The retry is not what is tested here.
    const client = new QueryClient({ defaultOptions: { queries: { retry: false } } })
    const { result } = renderWithClient(() => useIsInvalidSubscription(), client)

    if (settles) {
      await waitFor(() => expect(client.getQueryState(['getUserSummaryReq', 'tok-ada'])?.status).not.toBe('pending'))
    }
    expect(result.current).toBe(expected)
  })
})
