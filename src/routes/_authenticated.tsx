import { createFileRoute, redirect } from '@tanstack/react-router'
import { AuthenticatedLayout } from '@/components/misc/authenticated-layout'
import { logger } from '@/lib/logger'
import { isUserLoggedIn } from '@/stores/user-store'

export const Route = createFileRoute('/_authenticated')({
  // The frame is part of the main module; only the pages load on demand.
  codeSplitGroupings: [],
  beforeLoad: ({ location }) => {
    if (isUserLoggedIn()) return
    logger.log('Not authorized, redirecting to login')
    // Only the path: search and fragment of the asked-for address are dropped.
    throw redirect({ to: '/login', search: { redirect: location.pathname } })
  },
  component: AuthenticatedLayout,
})
