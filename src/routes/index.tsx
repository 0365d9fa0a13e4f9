import { createFileRoute, redirect } from '@tanstack/react-router'
import { WebExtensionRoot } from '@/components/web-extension/web-extension-root'
import { CHROME_EXTENSION } from '@/lib/platform'

export const Route = createFileRoute('/')({
  beforeLoad: () => {
    // The desktop app has no page of its own at "/"; the extension shows its popup there.
    if (!CHROME_EXTENSION) throw redirect({ to: '/home' })
  },
  component: WebExtensionRoot,
})
