import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router'
import { render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ErrorPage } from '@/components/misc/error-page'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'

// A route whose loader throws the value, with ErrorPage registered as the
// router's error view, beside a sign-in route to detect the redirect.
function renderFailingRoute(thrown: unknown) {
  const rootRoute = createRootRoute({ component: Outlet, errorComponent: ErrorPage })
  const failing = createRoute({
    getParentRoute: () => rootRoute,
    path: '/',
    loader: () => {
      throw thrown
    },
    component: () => <p>never shown</p>,
  })
  const login = createRoute({ getParentRoute: () => rootRoute, path: '/login', component: () => <p>sign-in page</p> })
  const router = createRouter({
    routeTree: rootRoute.addChildren([failing, login]),
    history: createMemoryHistory({ initialEntries: ['/'] }),
  })
  render(<RouterProvider router={router} />)
  return router
}

const signedIn = { email: 'a@b.c', token: 'tok', rssUrl: '', userId: 'u1' }

describe('ErrorPage', () => {
  beforeEach(() => {
    useUserStore.setState({ user: null })
    vi.stubEnv('DEV', false)
  })

  it.each([
    { thrown: { status: 404 }, user: null, shown: "This page doesn't exist." },
    { thrown: { status: 401 }, user: signedIn, shown: "You aren't authorized to see this page." },
    { thrown: { status: 503 }, user: null, shown: 'Server error occurred.' },
    { thrown: { status: 418 }, user: null, shown: '🫖' },
    { thrown: { status: 500 }, user: null, shown: 'Something went wrong' },
    { thrown: { status: '404' }, user: null, shown: 'Something went wrong' },
    { thrown: new Error('boom'), user: null, shown: 'Something went wrong' },
    { thrown: 'plain string', user: null, shown: 'Something went wrong' },
  ])('shows "$shown" for $thrown and stays put', async ({ thrown, user, shown }) => {
    const console = captureConsole()
    useUserStore.setState({ user })
    const router = renderFailingRoute(thrown)

    expect(await screen.findByText(shown)).toBeInTheDocument()
    await waitFor(() => expect(messages(console.log)).toContain('Checking auth'))
    expect(messages(console.log)).not.toContain('Not authorized, redirecting to login')
    expect(router.state.location.pathname).toBe('/')
  })

  it('sends a signed-out user on a 401 to the sign-in page', async () => {
    const console = captureConsole()
    const router = renderFailingRoute({ status: 401 })

    expect(await screen.findByText('sign-in page')).toBeInTheDocument()
    expect(router.state.location.pathname).toBe('/login')
    expect(messages(console.log)).toEqual(
      expect.arrayContaining(['Checking auth', 'Not authorized, redirecting to login']),
    )
  })

  it('only logs the 401 redirect in a development build', async () => {
    vi.stubEnv('DEV', true)
    const console = captureConsole()
    const router = renderFailingRoute({ status: 401 })

    expect(await screen.findByText("You aren't authorized to see this page.")).toBeInTheDocument()
    await waitFor(() => expect(messages(console.log)).toContain('Not authorized, redirecting to login'))
    expect(router.state.location.pathname).toBe('/')
  })
})
