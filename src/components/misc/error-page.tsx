import { useNavigate } from '@tanstack/react-router'
import { useEffect, type ReactNode } from 'react'
import { ErrorComponent } from '@/components/misc/error-component'
import { logger } from '@/lib/logger'
import { useUserStore } from '@/stores/user-store'

/** The numeric `status` of a thrown value, if it carries one. */
export function errorStatus(error: unknown): number | undefined {
  if (typeof error !== 'object' || error === null || !('status' in error)) return undefined
  return typeof error.status === 'number' ? error.status : undefined
}

function PlainMessage({ children }: { children: ReactNode }) {
  return <div className="flex h-full w-full flex-1 items-center justify-center p-6 text-center">{children}</div>
}

/** Shown by the router in place of a route that failed to load or render. */
export function ErrorPage({ error }: { error: unknown }) {
  // Straight from the store: the start module, which holds this view, stays
  // clear of the request layer.
  const token = useUserStore((state) => state.user?.token)
  const navigate = useNavigate()
  const status = errorStatus(error)

  useEffect(() => {
    logger.log('Checking auth')
    if (!token && status === 401) {
      logger.log('Not authorized, redirecting to login')
      if (!import.meta.env.DEV) void navigate({ href: '/login' })
    }
  }, [token, status, navigate])

  switch (status) {
    case 404:
      return <PlainMessage>This page doesn't exist.</PlainMessage>
    case 401:
      return <PlainMessage>You aren't authorized to see this page.</PlainMessage>
    case 503:
      return <PlainMessage>Server error occurred.</PlainMessage>
    case 418:
      return <PlainMessage>🫖</PlainMessage>
    default:
      return <ErrorComponent header="Something went wrong" />
  }
}
