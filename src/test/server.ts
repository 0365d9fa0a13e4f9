import { setupServer } from 'msw/node'

/** The backend as the tests see it; each test adds the answers it needs. */
export const server = setupServer()

export const API = import.meta.env.APP_BACKEND_URL ?? ''

/** Absolute backend address of a path, for msw handlers. */
export function api(path: string): string {
  return new URL(path, API).toString()
}
