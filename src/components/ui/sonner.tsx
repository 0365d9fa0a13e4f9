import { lazy, Suspense } from 'react'

// The toast library loads with the first page instead of holding up the
// start; a toast raised before it has arrived is shown once it has.
const Sonner = lazy(() => import('sonner').then((m) => ({ default: m.Toaster })))

/** The app's toast area: bottom right, at most three at a time, 4 s each by default. */
export function Toaster() {
  return (
    <Suspense fallback={null}>
      <Sonner
        theme="light"
        position="bottom-right"
        offset="100px"
        closeButton
        visibleToasts={3}
        duration={4000}
        className="toaster group"
      />
    </Suspense>
  )
}
