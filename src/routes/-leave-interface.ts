import { redirect } from '@tanstack/react-router'
import type { RouterContext } from '@/routes/__root'
import { openOutsidePage } from '@/lib/outside-page'

/**
 * The loading step of a route that stands for a page outside the interface.
 * The desktop shell keeps the interface in its window, so the router goes
 * back to the page it showed instead of standing on a route with no view.
 */
export function leaveInterfaceFor(url: string) {
  return ({ preload, context }: { preload: boolean; context: RouterContext }) => {
    // Only a real visit leaves.
    if (preload) return
    openOutsidePage(url)
    throw redirect({ href: context.shownHref() ?? '/', replace: true })
  }
}
