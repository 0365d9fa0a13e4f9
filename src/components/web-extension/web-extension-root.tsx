import { lazy, Suspense } from 'react'
import { ExtensionApp } from '@/components/web-extension/extension-app'
import { LoadingComponent } from '@/components/misc/loading-component'
import { isSignedIn, useUserStore } from '@/stores/user-store'

// The sign-in form brings the form and schema libraries; the desktop window
// rarely shows the popup, so they load only when it does.
const LoginWebExtension = lazy(() =>
  import('@/components/pages/other/login-web-extension').then((m) => ({ default: m.LoginWebExtension })),
)

/** The extension popup: sign-in first, then the popup itself. */
export function WebExtensionRoot() {
  const signedIn = useUserStore((state) => isSignedIn(state.user))
  if (!signedIn) {
    return (
      <Suspense fallback={<LoadingComponent />}>
        <LoginWebExtension />
      </Suspense>
    )
  }
  return <ExtensionApp />
}
