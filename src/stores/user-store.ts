import { create } from 'zustand'
import { createJSONStorage, persist } from 'zustand/middleware'
import { logger } from '@/lib/logger'

export interface User {
  email: string
  /** Sent verbatim as the Authorization header. */
  token: string
  rssUrl: string
  userId: string
}

export interface UserStoreState {
  user: User | null
  login: (user: User) => void
  logout: () => void
}

export const USER_STORAGE_KEY = 'user-storage'

// Persisted as {"state":{"user":…},"version":0}. Local storage is synchronous,
// so the user is known before the first route resolves.
export const useUserStore = create<UserStoreState>()(
  persist(
    (set) => ({
      user: null,
      login: (user) => {
        logger.log('saving user to user store cache')
        useUserStore.persist.clearStorage()
        set({ user })
      },
      logout: () => {
        logger.log('clearing user from user store cache')
        useUserStore.persist.clearStorage()
        set({ user: null })
      },
    }),
    {
      name: USER_STORAGE_KEY,
      version: 0,
      storage: createJSONStorage(() => localStorage),
      partialize: (state) => ({ user: state.user }),
    },
  ),
)

/** Signed in means a stored user with both a token and a user id. */
export function isSignedIn(user: User | null | undefined): boolean {
  return Boolean(user?.token) && Boolean(user?.userId)
}

export function isUserLoggedIn(): boolean {
  return isSignedIn(useUserStore.getState().user)
}
