import { LoginWebExtension } from '@/components/pages/other/login-web-extension'
import { isSignedIn, useUserStore } from '@/stores/user-store'

/** The extension popup: sign-in first, then the popup itself. */
export function WebExtensionRoot() {
  const signedIn = useUserStore((state) => isSignedIn(state.user))
  if (!signedIn) return <LoginWebExtension />
  return <main className="flex h-full w-full flex-col bg-background" />
}
