import { createFileRoute, redirect } from '@tanstack/react-router'
import { AuthenticatedLayout } from '@/components/misc/authenticated-layout'
import { logger } from '@/lib/logger'
import { isUserLoggedIn } from '@/stores/user-store'

export const Route = createFileRoute('/_authenticated')({
  beforeLoad: ({ location, cause }) => {
    if (isUserLoggedIn()) return
    // Hovering a link decides nothing; the layout handles a sign-out that
    // happens while a page is open, and keeps no return path for it.
    if (cause === 'preload') return
    if (cause === 'stay') throw redirect({ to: '/login' })
    logger.log('Not authorized, redirecting to login')
    // Only the path: search and fragment of the asked-for address are dropped.
    throw redirect({ to: '/login', search: { redirect: location.pathname } })
  },
  component: AuthenticatedLayout,
})
