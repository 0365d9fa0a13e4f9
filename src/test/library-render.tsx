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
import type { ReactNode } from 'react'
import { vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { TooltipProvider } from '@/components/ui/tooltip'
import { AudioLoadContext } from '@/hooks/audio-load-hook'

/**
 * Renders library views at /home of a small route tree (with the read-along
 * address to land on), inside a query cache and a player whose calls are recorded.
 */
export async function renderLibraryView(view: ReactNode, client: QueryClient = createQueryClient()) {
  const loadAudio = vi.fn()
  const rootRoute = createRootRoute({ component: Outlet })
  const home = createRoute({ getParentRoute: () => rootRoute, path: '/home', component: () => <>{view}</> })
  const readAlong = createRoute({
    getParentRoute: () => rootRoute,
    path: '/readalong/$audioId/$chapterId',
    component: () => <p>read-along</p>,
  })
  const router = createRouter({
    routeTree: rootRoute.addChildren([home, readAlong]),
    history: createMemoryHistory({ initialEntries: ['/home'] }),
  })
  const rendered = render(
    <QueryClientProvider client={client}>
      <AudioLoadContext.Provider value={{ loadAudio, releaseAudio: vi.fn() }}>
        <TooltipProvider delayDuration={0}>
          <RouterProvider router={router} />
        </TooltipProvider>
      </AudioLoadContext.Provider>
    </QueryClientProvider>,
  )
  await router.load()
  return { ...rendered, client, router, loadAudio }
}
