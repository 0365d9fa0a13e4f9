import { createMemoryHistory, RouterProvider } from '@tanstack/react-router'
import { act, render, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { queryClient } from '@/app/query-client'
import { createAppRouter } from '@/app/router'
import { MARKETING_SITE_URL } from '@/lib/env'
import { openOutsidePage } from '@/lib/outside-page'
import { useFeatureFlagStore } from '@/stores/feature-flag-store'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { api, server } from '@/test/server'

// Switches that make a page or the root layout throw while they are shown.
const failing = vi.hoisted(() => ({ settings: false, providers: false }))
vi.mock('@/components/pages/dashboard/settings-page', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/components/pages/dashboard/settings-page')>()
  return {
    SettingsPage: () => {
      if (failing.settings) throw new Error('settings broke')
      return <real.SettingsPage />
    },
  }
})
vi.mock('@/components/providers/providers', async (importOriginal) => {
  const real = await importOriginal<typeof import('@/components/providers/providers')>()
  return {
    ...real,
    Providers: (props: Parameters<typeof real.Providers>[0]) => {
      if (failing.providers) throw new Error('providers broke')
      return <real.Providers {...props} />
    },
  }
})

vi.mock('@/lib/outside-page', () => ({ openOutsidePage: vi.fn() }))

const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: 'https://feeds.example/ada', userId: 'u-ada' }

const loginAnswer = {
  Authorization: 'tok-ada',
  _id: 'u-ada',
  email: 'ada@example.com',
  podcastURL: 'https://feeds.example/ada',
  remainingCredits: 3,
  spotifyURL: '',
  status: 'ok',
}

function summary(active: boolean) {
  return {
    email: ada.email,
    id: ada.userId,
    metering: { is_active_subscription: active },
    onboarding: { is_complete: true },
  }
}

function renderAt(path: string) {
  const router = createAppRouter({ history: createMemoryHistory({ initialEntries: [path] }) })
  render(<RouterProvider router={router} />)
  return router
}

function where(router: ReturnType<typeof renderAt>) {
  return { path: router.state.location.pathname, search: router.state.location.search as Record<string, unknown> }
}

async function settled(router: ReturnType<typeof renderAt>) {
  await waitFor(() => expect(router.state).toMatchObject({ status: 'idle', isLoading: false }))
  return where(router)
}

let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  console = captureConsole()
  useUserStore.setState({ user: null })
  server.use(
    http.get(api('/user/summary'), () => HttpResponse.json(summary(true))),
    // What the home page reads.
    http.get(api('/user/profile'), () => HttpResponse.json({ data: {} })),
    http.get(api('/audio/'), () => HttpResponse.json({ data: [] })),
    http.get(api('/audio/getProcessingQueue'), () => HttpResponse.json({ processingQueue: [] })),
    http.get(api('/notes/'), () => HttpResponse.json({ data: { notes: [] } })),
  )
})

afterEach(() => {
  queryClient.clear()
  failing.settings = false
  failing.providers = false
})

describe('route guard', () => {
  it.each([
    { name: 'a signed-in page', start: '/notes', redirect: '/notes' },
    {
      name: 'a read-along address with search and fragment',
      start: '/readalong/a1/c2?t=5#p3',
      redirect: '/readalong/a1/c2',
    },
    { name: 'the index', start: '/', redirect: '/home' },
    { name: 'an unmatched path', start: '/files', redirect: '/home' },
    { name: 'a read-along address without its chapter', start: '/readalong/a1', redirect: '/home' },
  ])('signed out, $name ends on the sign-in page with redirect $redirect', async ({ start, redirect }) => {
    const router = renderAt(start)

    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument()
    expect(await settled(router)).toEqual({ path: '/login', search: { redirect } })
    expect(messages(console.log)).toContain('Not authorized, redirecting to login')
  })

  it('counts a stored user without userId as signed out', async () => {
    useUserStore.setState({ user: { ...ada, userId: '' } })
    const router = renderAt('/notes')

    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument()
    expect(await settled(router)).toEqual({ path: '/login', search: { redirect: '/notes' } })
  })

  it.each([
    { start: '/', path: '/home', heading: 'Uploaded files' },
    { start: '/files', path: '/home', heading: 'Uploaded files' },
    { start: '/notes', path: '/notes', heading: 'Notes' },
    { start: '/settings', path: '/settings', heading: 'Settings' },
    { start: '/login?redirect=%2Fnotes', path: '/home', heading: 'Uploaded files' },
  ])('signed in, $start shows $path', async ({ start, path, heading }) => {
    useUserStore.setState({ user: ada })
    const router = renderAt(start)

    expect(await screen.findByRole('heading', { name: heading })).toBeInTheDocument()
    expect((await settled(router)).path).toBe(path)
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeInTheDocument()
    if (start.startsWith('/login')) expect(messages(console.log)).toContain('User already logged in, redirect to home')
  })

  it('shows the read-along page with both parameters', async () => {
    useUserStore.setState({ user: ada })
    const router = renderAt('/readalong/a1/c2')

    await settled(router)
    expect(router.state.matches.at(-1)?.params).toEqual({ audioId: 'a1', chapterId: 'c2' })
  })

  it('goes to the sign-in page without redirect when the user is signed out on a page', async () => {
    useUserStore.setState({ user: ada })
    const router = renderAt('/notes')
    expect(await screen.findByRole('heading', { name: 'Notes' })).toBeInTheDocument()

    act(() => useUserStore.getState().logout())

    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument()
    expect(await settled(router)).toEqual({ path: '/login', search: {} })
  })

  it('shows the error page for a redirect that is not text', async () => {
    renderAt('/login?redirect=5')
    expect(await screen.findByText('Something went wrong')).toBeInTheDocument()
  })
})

describe('a failing view', () => {
  const toastArea = () => screen.queryByRole('region', { name: /^Notifications/ })

  it('replaces only the failed page: navigation, play bar and toast area stay and still work', async () => {
    failing.settings = true
    useUserStore.setState({ user: ada })
    const router = renderAt('/settings')

    expect(await screen.findByText('Something went wrong')).toBeInTheDocument()
    expect(screen.getByRole('navigation', { name: 'Main' })).toBeInTheDocument()
    expect(screen.getByRole('contentinfo')).toBeInTheDocument()
    expect(toastArea()).toBeInTheDocument()

    await userEvent.click(within(screen.getByRole('navigation', { name: 'Main' })).getByRole('link', { name: 'Notes' }))
    expect(await screen.findByRole('heading', { name: 'Notes' })).toBeInTheDocument()
    expect(where(router).path).toBe('/notes')
    expect(screen.queryByText('Something went wrong')).not.toBeInTheDocument()
  })

  it('shows the error page for a failure of the root layout itself', async () => {
    failing.providers = true
    useUserStore.setState({ user: ada })
    renderAt('/settings')

    expect(await screen.findByText('Something went wrong')).toBeInTheDocument()
    expect(screen.queryByRole('navigation', { name: 'Main' })).not.toBeInTheDocument()
  })
})

describe('pages outside the interface', () => {
  beforeEach(() => vi.mocked(openOutsidePage).mockClear())

  it.each(['/privacy', '/terms'])(
    'the link to %s opens the marketing site and the window keeps the page it showed',
    async (path) => {
      useUserStore.setState({ user: ada })
      const router = renderAt('/notes')
      expect(await screen.findByRole('heading', { name: 'Notes' })).toBeInTheDocument()

      await act(() => router.navigate({ to: path }))
      expect(await settled(router)).toEqual({ path: '/notes', search: {} })
      expect(openOutsidePage).toHaveBeenCalledExactlyOnceWith(`${MARKETING_SITE_URL}${path}`)
      expect(screen.getByRole('heading', { name: 'Notes' })).toBeInTheDocument()
      // The page left is not stacked twice behind the way back.
      expect(router.history.length).toBe(2)
    },
  )

  it('started on /terms, opens the marketing site and shows the start of the interface', async () => {
    const router = renderAt('/terms')

    expect(await screen.findByRole('heading', { name: 'Welcome back' })).toBeInTheDocument()
    expect(await settled(router)).toEqual({ path: '/login', search: { redirect: '/home' } })
    expect(openOutsidePage).toHaveBeenCalledExactlyOnceWith(`${MARKETING_SITE_URL}/terms`)
  })

  it('a preload of the route leaves nothing', async () => {
    useUserStore.setState({ user: ada })
    const router = renderAt('/notes')
    expect(await screen.findByRole('heading', { name: 'Notes' })).toBeInTheDocument()

    await act(() => router.preloadRoute({ to: '/privacy' }))
    expect(openOutsidePage).not.toHaveBeenCalled()
    expect(where(router).path).toBe('/notes')
  })
})

describe('resubscribe dialog', () => {
  it.each([
    { flag: true, active: false, start: '/home', shown: true },
    { flag: true, active: true, start: '/home', shown: false },
    { flag: false, active: false, start: '/home', shown: false },
    { flag: true, active: false, start: '/plan', shown: false },
  ])('flag $flag, active $active, on $start: shown $shown', async ({ flag, active, start, shown }) => {
    useFeatureFlagStore.getState().setFlag('FORCE_RESUBSCRIBE_DIALOG', flag)
    const summaryRead = vi.fn(() => HttpResponse.json(summary(active)))
    server.use(http.get(api('/user/summary'), summaryRead))
    useUserStore.setState({ user: ada })
    const router = renderAt(start)

    await settled(router)
    await waitFor(() => expect(summaryRead).toHaveBeenCalled())
    await waitFor(() => expect(queryClient.isFetching()).toBe(0))
    expect(screen.queryByText('Your plan is currently canceled') !== null).toBe(shown)
    useFeatureFlagStore.getState().setFlag('FORCE_RESUBSCRIBE_DIALOG', false)
  })

  it('"Subscribe now" leads to the plan page, where the dialog closes', async () => {
    useFeatureFlagStore.getState().setFlag('FORCE_RESUBSCRIBE_DIALOG', true)
    server.use(http.get(api('/user/summary'), () => HttpResponse.json(summary(false))))
    useUserStore.setState({ user: ada })
    const router = renderAt('/notes')

    await userEvent.click(await screen.findByRole('button', { name: 'Subscribe now' }))

    expect(await screen.findByRole('heading', { name: 'Plan' })).toBeInTheDocument()
    expect(where(router).path).toBe('/plan')
    await waitFor(() => expect(screen.queryByText('Your plan is currently canceled')).not.toBeInTheDocument())
    useFeatureFlagStore.getState().setFlag('FORCE_RESUBSCRIBE_DIALOG', false)
  })
})

describe('signing in', () => {
  async function fillAndSubmit(email: string, password: string) {
    const user = userEvent.setup()
    const emailField = await screen.findByPlaceholderText('Email')
    for (const [field, text] of [
      [emailField, email],
      [screen.getByPlaceholderText('Password'), password],
    ] as const) {
      if (!text) continue
      await user.click(field)
      await user.paste(text)
    }
    await user.click(screen.getByRole('button', { name: 'Continue with email' }))
    return user
  }

  it.each([
    { start: '/notes', lands: '/notes', heading: 'Notes' },
    { start: '/login', lands: '/home', heading: 'Uploaded files' },
  ])('from $start lands on $lands and stores the user', async ({ start, lands, heading }) => {
    let sent: unknown
    server.use(
      http.post(api('/user/login'), async ({ request }) => {
        sent = await request.json()
        return HttpResponse.json(loginAnswer)
      }),
    )
    const router = renderAt(start)

    await fillAndSubmit('ada@example.com', 'secret pw')

    expect(await screen.findByRole('heading', { name: heading })).toBeInTheDocument()
    expect(where(router).path).toBe(lands)
    expect(sent).toEqual({ email: 'ada@example.com', password: 'secret pw' })
    expect(JSON.parse(localStorage.getItem('user-storage')!)).toEqual({ state: { user: ada }, version: 0 })
    expect(messages(console.log)).toEqual(
      expect.arrayContaining([
        'Login successful',
        `Login successful, navigating to ${start === '/login' ? '/' : lands}`,
      ]),
    )
  })

  it.each([
    {
      name: 'a wrong password (401 with reason)',
      answer: () => HttpResponse.json({ error_reason: 'Wrong password', error_type: 'auth' }, { status: 401 }),
    },
    { name: 'a server failure', answer: () => new HttpResponse('<html/>', { status: 502 }) },
    { name: 'too many requests', answer: () => new HttpResponse(null, { status: 429 }) },
    { name: 'no network', answer: () => HttpResponse.error() },
  ])('shows the one failure message for $name and stores nothing', async ({ answer }) => {
    server.use(http.post(api('/user/login'), answer))
    const router = renderAt('/login')

    await fillAndSubmit('ada@example.com', 'wrong')

    expect(await screen.findByText('Login failed, please try again.')).toBeInTheDocument()
    expect(where(router).path).toBe('/login')
    expect(useUserStore.getState().user).toBeNull()
    expect(JSON.parse(localStorage.getItem('user-storage') ?? '{"state":{"user":null}}').state.user).toBeNull()
    expect(screen.getByPlaceholderText('Email')).toHaveValue('ada@example.com')
    expect(messages(console.warn)).toContain('Login request failed')
  })

  it.each([
    { email: '', password: 'pw', message: 'String must contain at least 1 character(s)' },
    { email: 'a'.repeat(81), password: 'pw', message: 'String must contain at most 80 character(s)' },
    { email: 'ada@example.com', password: 'p'.repeat(81), message: 'String must contain at most 80 character(s)' },
  ])('refuses $email / $password with "$message" and sends nothing', async ({ email, password, message }) => {
    const loginRead = vi.fn(() => HttpResponse.json(loginAnswer))
    server.use(http.post(api('/user/login'), loginRead))
    renderAt('/login')

    await fillAndSubmit(email, password)

    expect(await screen.findByText(message)).toBeInTheDocument()
    expect(loginRead).not.toHaveBeenCalled()
  })

  it('revalidates on change after the first submission and clears the form error on the next one', async () => {
    let attempts = 0
    server.use(
      http.post(api('/user/login'), () => {
        attempts += 1
        return attempts === 1 ? new HttpResponse(null, { status: 500 }) : HttpResponse.json(loginAnswer)
      }),
    )
    const router = renderAt('/login')
    const user = await fillAndSubmit('', 'pw')
    expect(await screen.findByText('String must contain at least 1 character(s)')).toBeInTheDocument()

    await user.type(screen.getByPlaceholderText('Email'), 'a')
    await waitFor(() =>
      expect(screen.queryByText('String must contain at least 1 character(s)')).not.toBeInTheDocument(),
    )

    await user.click(screen.getByRole('button', { name: 'Continue with email' }))
    expect(await screen.findByText('Login failed, please try again.')).toBeInTheDocument()

    await user.click(screen.getByRole('button', { name: 'Continue with email' }))
    await waitFor(() => expect(where(router).path).toBe('/home'))
    expect(screen.queryByText('Login failed, please try again.')).not.toBeInTheDocument()
  })

  it('shows a spinner in the still-enabled button while the request is pending', async () => {
    let release: () => void = () => {}
    server.use(
      http.post(api('/user/login'), async () => {
        await new Promise<void>((resolve) => (release = resolve))
        return HttpResponse.json(loginAnswer)
      }),
    )
    renderAt('/login')

    await fillAndSubmit('ada@example.com', 'pw')

    const button = await screen.findByRole('button', { busy: true })
    expect(button).toBeEnabled()
    expect(button).toHaveAttribute('type', 'submit')
    expect(button).not.toHaveTextContent('Continue with email')
    expect(screen.getByRole('status', { name: 'Loading' })).toBeInTheDocument()
    release()
    expect(await screen.findByRole('heading', { name: 'Uploaded files' })).toBeInTheDocument()
  })
})
