import { createFileRoute } from '@tanstack/react-router'
import { WebExtensionRoot } from '@/components/web-extension/web-extension-root'

// Outside the sign-in guard: the popup checks sign-in itself.
export const Route = createFileRoute('/web_extension')({
  codeSplitGroupings: [],
  component: WebExtensionRoot,
})
