import { createRouter, type RouterHistory } from '@tanstack/react-router'
import { ErrorPage } from '@/components/misc/error-page'
import { routeTree } from '@/routeTree.gen'

/**
 * The interface's router. A route that fails shows the error page in its own
 * place, so the layouts around it stay: the toast area, and for signed-in
 * pages the navigation and the play bar, which may be playing.
 */
export function createAppRouter({ history }: { history?: RouterHistory } = {}) {
  return createRouter({ routeTree, history, defaultErrorComponent: ErrorPage })
}

declare module '@tanstack/react-router' {
  interface Register {
    router: ReturnType<typeof createAppRouter>
  }
}
