import { QueryClientProvider, type QueryClient } from '@tanstack/react-query'
import { renderHook } from '@testing-library/react'
import { Provider as JotaiProvider, type createStore } from 'jotai'
import type { ReactNode } from 'react'
import { createQueryClient } from '@/app/query-client'

/**
 * Renders a hook inside its own query cache, with the app's retry rules.
 * Given an atom store (a fresh one stands for a new start of the program),
 * atoms live there instead of in the shared default store.
 */
export function renderWithClient<T>(
  hook: () => T,
  client: QueryClient = createQueryClient(),
  atoms?: ReturnType<typeof createStore>,
) {
  const wrapper = ({ children }: { children: ReactNode }) => {
    const withClient = <QueryClientProvider client={client}>{children}</QueryClientProvider>
    return atoms ? <JotaiProvider store={atoms}>{withClient}</JotaiProvider> : withClient
  }
  return { client, ...renderHook(hook, { wrapper }) }
}
