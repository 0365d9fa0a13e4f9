import { QueryClientProvider, type QueryClient } from '@tanstack/react-query'
import { lazy, Suspense, type ReactNode } from 'react'
import { AudioLoadProvider } from '@/components/providers/audio-load-provider'
import { ThemeProvider } from '@/components/providers/theme-provider'
import { UsersnapProvider } from '@/components/providers/usersnap-provider'
import { useFeatureFlag } from '@/stores/feature-flag-store'

// Developer panels load only when their flag is switched on. The "in production"
// builds are used because the flags can be flipped in a release build too.
const ReactQueryDevtools = lazy(() =>
  import('@tanstack/react-query-devtools/production').then((m) => ({ default: m.ReactQueryDevtools })),
)
const TanStackRouterDevtools = lazy(() =>
  import('@tanstack/react-router-devtools').then((m) => ({ default: m.TanStackRouterDevtoolsInProd })),
)

/**
 * The view stack around every page. Tooltips are all in the signed-in frame,
 * which brings their provider along.
 */
export function Providers({ children, queryClient }: { children: ReactNode; queryClient: QueryClient }) {
  const [queryDevtools] = useFeatureFlag('QUERY_DEVTOOLS')
  const [routerDevtools] = useFeatureFlag('ROUTER_DEVTOOLS')

  return (
    <UsersnapProvider>
      <QueryClientProvider client={queryClient}>
        <AudioLoadProvider>
          <ThemeProvider>
            {children}
            {queryDevtools ? (
              <Suspense fallback={null}>
                <ReactQueryDevtools initialIsOpen={false} buttonPosition="bottom-left" />
              </Suspense>
            ) : null}
            {routerDevtools ? (
              <Suspense fallback={null}>
                <TanStackRouterDevtools />
              </Suspense>
            ) : null}
          </ThemeProvider>
        </AudioLoadProvider>
      </QueryClientProvider>
    </UsersnapProvider>
  )
}
