import type { SpaceApi } from '@usersnap/browser'
import { createContext, useContext, useEffect, useState, type ReactNode } from 'react'
import { USERSNAP_SPACE_API_KEY } from '@/lib/env'
import { logger } from '@/lib/logger'

const UsersnapContext = createContext<SpaceApi | null>(null)

// Loaded at most once per page, also under StrictMode's double effects.
let space: Promise<SpaceApi> | undefined

function loadUsersnapSpace(): Promise<SpaceApi> {
  space ??= import('@usersnap/browser')
    .then(({ loadSpace }) => loadSpace(USERSNAP_SPACE_API_KEY))
    .then(async (api) => {
      await api.init()
      return api
    })
  return space
}

/** Makes the feedback widget's API available below it once the space has loaded. */
export function UsersnapProvider({ children }: { children: ReactNode }) {
  const [api, setApi] = useState<SpaceApi | null>(null)

  useEffect(() => {
    // Constant-false without a key, so the widget library is not even bundled.
    if (!import.meta.env.APP_USERSNAP_SPACE_API_KEY) return
    let mounted = true
    loadUsersnapSpace().then(
      (loaded) => {
        if (mounted) setApi(loaded)
      },
      (error: unknown) => logger.error('Error loading feedback widget:', error),
    )
    return () => {
      mounted = false
    }
  }, [])

  return <UsersnapContext.Provider value={api}>{children}</UsersnapContext.Provider>
}

/** The widget's API, or null while it is loading or when it never loads. */
export function useUsersnapApi(): SpaceApi | null {
  return useContext(UsersnapContext)
}
