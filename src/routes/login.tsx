import { createFileRoute, redirect } from '@tanstack/react-router'
import * as z from 'zod/mini'
import { LoginPage } from '@/components/pages/other/login-page'
import { logger } from '@/lib/logger'
import { isUserLoggedIn } from '@/stores/user-store'

// Where to go after signing in. A value that is not text (say ?redirect=5,
// read as the number 5) fails validation and shows the error page.
const loginSearchSchema = z.object({ redirect: z.optional(z.string()) })

export const Route = createFileRoute('/login')({
  validateSearch: loginSearchSchema,
  beforeLoad: () => {
    if (!isUserLoggedIn()) return
    logger.log('User already logged in, redirect to home')
    throw redirect({ to: '/home' })
  },
  component: LoginPage,
})
