import { createFileRoute } from '@tanstack/react-router'
import { WebExtensionRoot } from '@/components/web-extension/web-extension-root'

// Outside the sign-in guard: the popup checks sign-in itself. Its view is a
// chunk of its own: the desktop window seldom shows it.
export const Route = createFileRoute('/add_content')({
  component: WebExtensionRoot,
})
