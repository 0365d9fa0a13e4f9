import { isSignedIn, useUserStore } from '@/stores/user-store'

/** The navigation column at the left of every signed-in page. */
export function NavBar() {
  const signedIn = useUserStore((state) => isSignedIn(state.user))
  if (!signedIn) return null
  return <nav aria-label="Main" className="flex h-full w-16 shrink-0 flex-col border-r bg-background" />
}
