import { BACKEND_PROD_URL, BACKEND_STAGING_URL, SENTRY_DSN } from '@/lib/env'
import { logger } from '@/lib/logger'
import { envString } from '@/lib/platform'

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/** Requests to these carry the "sentry-trace" and "baggage" headers. */
export function tracePropagationTargets(): Array<string | RegExp> {
  const targets: Array<string | RegExp> = [/localhost/]
  for (const base of [BACKEND_PROD_URL, BACKEND_STAGING_URL]) {
    if (base) targets.push(new RegExp(`^${escapeRegExp(base)}`))
  }
  return targets
}

/**
 * Starts error reporting. Without a DSN nothing is loaded: the branch is
 * constant-false at build time and the library stays out of the bundle.
 */
export function startErrorReporting(): void {
  if (!import.meta.env.APP_SENTRY_DSN) return
  import('@sentry/react')
    .then((Sentry) => {
      Sentry.init({
        dsn: SENTRY_DSN,
        integrations: [Sentry.browserTracingIntegration(), Sentry.replayIntegration()],
        tracesSampleRate: 1.0,
        tracePropagationTargets: tracePropagationTargets(),
        replaysSessionSampleRate: 0.01,
        replaysOnErrorSampleRate: 1.0,
        environment: envString,
      })
    })
    .catch((error: unknown) => logger.error(error))
}
