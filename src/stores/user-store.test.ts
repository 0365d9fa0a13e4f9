import { describe, expect, it, vi } from 'vitest'
import { captureConsole } from '@/test/console'

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: 'https://feeds.example/ada', userId: 'u-1' }

// The store reads local storage when its module loads, as on a page load.
async function loadStore() {
  vi.resetModules()
  return import('@/stores/user-store')
}

describe('user store', () => {
  it('persists the user as {"state":{"user":…},"version":0}', async () => {
    captureConsole()
    const { useUserStore } = await loadStore()

    useUserStore.getState().login(user)
    expect(JSON.parse(localStorage.getItem('user-storage')!)).toEqual({ state: { user }, version: 0 })

    useUserStore.getState().logout()
    expect(JSON.parse(localStorage.getItem('user-storage')!)).toEqual({ state: { user: null }, version: 0 })
  })

  it.each([
    { entry: JSON.stringify({ state: { user }, version: 0 }), signedIn: true },
    { entry: JSON.stringify({ state: { user: { ...user, token: '' } }, version: 0 }), signedIn: false },
    { entry: JSON.stringify({ state: { user: { ...user, userId: '' } }, version: 0 }), signedIn: false },
    { entry: JSON.stringify({ state: { user }, version: 1 }), signedIn: false },
    { entry: '{not json', signedIn: false },
  ])('restores $entry synchronously: signed in = $signedIn', async ({ entry, signedIn }) => {
    captureConsole()
    localStorage.setItem('user-storage', entry)
    const { isUserLoggedIn } = await loadStore()
    expect(isUserLoggedIn()).toBe(signedIn)
  })
})
