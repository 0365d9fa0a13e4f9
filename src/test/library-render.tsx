import { QueryClientProvider, type QueryClient } from '@tanstack/react-query'
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router'
import { render } from '@testing-library/react'
import { Provider as JotaiProvider, type createStore } from 'jotai'
import type { ReactNode } from 'react'
import { vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { TooltipProvider } from '@/components/ui/tooltip'
import { AudioLoadContext } from '@/hooks/audio-load-hook'

export interface LibraryViewPlace {
  /** The route the view is mounted at. */
  route?: string
  /** The address opened first; the route's own unless given. */
  at?: string
  /** An atom store of its own (a fresh one stands for a new start of the program). */
  atoms?: ReturnType<typeof createStore>
}

/**
 * Renders library views at /home (or the route given) of a small route tree
 * (with the read-along address to land on), inside a query cache and a player
 * whose calls are recorded.
 */
export async function renderLibraryView(
  view: ReactNode,
  client: QueryClient = createQueryClient(),
  { route = '/home', at = route, atoms }: LibraryViewPlace = {},
) {
  const loadAudio = vi.fn()
  const rootRoute = createRootRoute({ component: Outlet })
  const home = createRoute({ getParentRoute: () => rootRoute, path: route, component: () => <>{view}</> })
  const readAlong = createRoute({
    getParentRoute: () => rootRoute,
    path: '/readalong/$audioId/$chapterId',
    component: () => <p>read-along</p>,
  })
  const router = createRouter({
    routeTree: rootRoute.addChildren([home, readAlong]),
    history: createMemoryHistory({ initialEntries: [at] }),
  })
  const tree = (
    <QueryClientProvider client={client}>
      <AudioLoadContext.Provider value={{ loadAudio, releaseAudio: vi.fn() }}>
        <TooltipProvider delayDuration={0}>
          <RouterProvider router={router} />
        </TooltipProvider>
      </AudioLoadContext.Provider>
    </QueryClientProvider>
  )
  const rendered = render(atoms ? <JotaiProvider store={atoms}>{tree}</JotaiProvider> : tree)
  await router.load()
  return { ...rendered, client, router, loadAudio }
}
