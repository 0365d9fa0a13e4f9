import { useUserStore } from '@/stores/user-store'

/** The signed-in user's token; views re-render when the user changes. */
export function useUserToken(): { token: string | undefined; isAuthorized: boolean } {
  const token = useUserStore((state) => state.user?.token)
  return { token, isAuthorized: Boolean(token) }
}

/** Returns the token or raises "User not logged in" when there is none. */
export function validTokenGuard(token: string | undefined | null): string {
  if (!token) throw new Error('User not logged in')
  return token
}
