import { createRootRoute, Navigate, Outlet } from '@tanstack/react-router'
import { ErrorPage } from '@/components/misc/error-page'
import { Providers } from '@/components/providers/providers'
import { Toaster } from '@/components/ui/sonner'

export const Route = createRootRoute({
  component: RootLayout,
  errorComponent: ErrorPage,
  notFoundComponent: () => <Navigate to="/home" replace />,
})

function RootLayout() {
  return (
    <>
      <Toaster />
      <Providers>
        <Outlet />
      </Providers>
    </>
  )
}
