import { createHashHistory, createRouter, type RouterHistory } from '@tanstack/react-router'
import { queryClient } from '@/app/query-client'
import { ErrorPage } from '@/components/misc/error-page'
import { CHROME_EXTENSION } from '@/lib/utils'
import { routeTree } from '@/routeTree.gen'

/**
 * The interface's router. A route that fails shows the error page in its own
 * place, so the layouts around it stay: the toast area, and for signed-in
 * pages the navigation and the play bar, which may be playing.
 */
export function createAppRouter({ history }: { history?: RouterHistory } = {}) {
  const router = createRouter({
    routeTree,
    // An extension's popup is a file (index.html) whose path no route knows;
    // its routes live in the fragment instead.
    history: history ?? (CHROME_EXTENSION ? createHashHistory() : undefined),
    defaultErrorComponent: ErrorPage,
    context: { shownHref, queryClient },
  })
  function shownHref(): string | undefined {
    return router.state.resolvedLocation?.href
  }
  return router
}

declare module '@tanstack/react-router' {
  interface Register {
    router: ReturnType<typeof createAppRouter>
  }
}
