import { lazy, Suspense } from 'react'

// The error page and the class-name helpers it brings load with the first
// failure, not with the start module.
const ErrorPage = lazy(() => import('@/components/misc/error-page').then((m) => ({ default: m.ErrorPage })))

/** The router's view for a route that failed to load or render. */
export function RouteError({ error }: { error: unknown }) {
  return (
    <Suspense fallback={null}>
      <ErrorPage error={error} />
    </Suspense>
  )
}
