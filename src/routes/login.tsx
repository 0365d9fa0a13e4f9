import { createFileRoute, redirect } from '@tanstack/react-router'
import { LoginPage } from '@/components/pages/other/login-page'
import { logger } from '@/lib/logger'
import { isUserLoggedIn } from '@/stores/user-store'

// Where to go after signing in. A value that is not text (say ?redirect=5,
// read as the number 5) fails validation and shows the error page. Checked by
// hand: the schema library stays out of the start-up module.
function validateLoginSearch(search: Record<string, unknown>): { redirect?: string } {
  const { redirect } = search
  if (redirect === undefined) return {}
  if (typeof redirect !== 'string') throw new Error('Invalid search parameter "redirect": expected text')
  return { redirect }
}

export const Route = createFileRoute('/login')({
  validateSearch: validateLoginSearch,
  beforeLoad: () => {
    if (!isUserLoggedIn()) return
    logger.log('User already logged in, redirect to home')
    throw redirect({ to: '/home' })
  },
  component: LoginPage,
})
