import type { QueryClient } from '@tanstack/react-query'
import { createRootRouteWithContext, Navigate, Outlet } from '@tanstack/react-router'
import { RouteError } from '@/components/misc/route-error'
import { Providers } from '@/components/providers/providers'
import { Toaster } from '@/components/ui/sonner'

export interface RouterContext {
  /** The address of the page on screen; during a navigation, the one being left. */
  shownHref: () => string | undefined
  /** The interface's one query cache, handed down from start-up. */
  queryClient: QueryClient
}

export const Route = createRootRouteWithContext<RouterContext>()({
  component: RootLayout,
  errorComponent: RouteError,
  notFoundComponent: () => <Navigate to="/home" replace />,
})

function RootLayout() {
  const { queryClient } = Route.useRouteContext()
  return (
    <>
      <Toaster />
      <Providers queryClient={queryClient}>
        <Outlet />
      </Providers>
    </>
  )
}
