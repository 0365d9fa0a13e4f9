import { QueryClient } from '@tanstack/react-query'
import { COMMIT_HASH } from '@/lib/env'
import { logger } from '@/lib/logger'

export const COMMIT_HASH_KEY = 'commitHash'

/** A failed read is retried once; every failure is logged with its count. */
export function queryRetry(failureCount: number, error: unknown): boolean {
  const retry = failureCount < 1
  logger.error(`Query failed #${failureCount}${retry ? ' Retrying...' : ''}`, error)
  return retry
}

/** Changes are never repeated, only logged. */
export function mutationRetry(failureCount: number, error: unknown): boolean {
  logger.error(`Mutation failed #${failureCount}`, error)
  return false
}

export function createQueryClient(): QueryClient {
  return new QueryClient({
    defaultOptions: {
      // Stale time 0, 5 min garbage collection and refetch on focus/reconnect
      // are the library defaults and what we want.
      queries: { retry: queryRetry },
      mutations: { retry: mutationRetry },
    },
  })
}

/**
 * Drops cached data left by a different front-end build and remembers the
 * build that is running now.
 */
export function checkAppVersion(client: QueryClient, storage: Storage, inline: string | undefined = COMMIT_HASH): void {
  let stored: string | null = null
  try {
    stored = storage.getItem(COMMIT_HASH_KEY)
  } catch (error) {
    logger.error('Failed to read localStorage commitHash', error)
  }
  // Deliberately an && chain: with nothing stored the record shows null, not false.
  const shouldPurge = inline && stored && inline !== stored
  logger.log('App Versions:', { inline, localStorage: stored, shouldPurge })

  if (shouldPurge) {
    logger.log('Purging query cache due to version change')
    void client.invalidateQueries({ refetchType: 'all' })
  }

  if (inline && inline !== stored) {
    try {
      storage.setItem(COMMIT_HASH_KEY, inline)
    } catch (error) {
      logger.error('Failed to update localStorage commitHash', error)
    }
  }
}

function browserStorage(): Storage | undefined {
  try {
    return window.localStorage
  } catch {
    return undefined
  }
}

export const queryClient = createQueryClient()

const storage = browserStorage()
if (storage) checkAppVersion(queryClient, storage)
