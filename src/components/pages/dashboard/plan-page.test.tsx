import { QueryClientProvider } from '@tanstack/react-query'
import {
  createMemoryHistory,
  createRootRoute,
  createRoute,
  createRouter,
  Outlet,
  RouterProvider,
} from '@tanstack/react-router'
import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { PlanPage } from '@/components/pages/dashboard/plan-page'
import type { SubscriptionSummaryDTO } from '@/lib/subscription-dtos'
import { trackLogCancelSubscriptionClicked } from '@/services/analytics-service'
import { useMockSubStore } from '@/services/mock-api-responses'
import { useFeatureFlagStore } from '@/stores/feature-flag-store'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { APPLE_URL, canceledWebSub, GOOGLE_URL, mobileSub, subs, webSub } from '@/test/plan-fixtures'
import { api, server } from '@/test/server'

vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogCancelSubscriptionClicked: vi.fn(),
}))

const DAY_MS = 24 * 60 * 60 * 1000
const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }

beforeAll(() => {
  // jsdom lacks what the select's pointer handling and scrolling call.
  Element.prototype.hasPointerCapture ??= () => false
  Element.prototype.releasePointerCapture ??= () => {}
  Element.prototype.scrollIntoView ??= () => {}
})

beforeEach(() => {
  vi.clearAllMocks()
  captureConsole()
  useUserStore.setState({ user: ada })
})

afterEach(() => {
  useFeatureFlagStore.getState().setFlag('MOCK_SUBSCRIPTION_ENDPOINT', false)
  useMockSubStore.getState().setChosenMock('mock_disabled')
})

/** The backend's account answers; `summary` may be changed between requests. */
function answer(summary: SubscriptionSummaryDTO | { status: number; error_reason: string }) {
  const backend = {
    summary,
    subscriptionReads: 0,
    summaryReads: 0,
    nextPaymentDate: new Date(Date.now() + 3.5 * DAY_MS).toISOString(),
  }
  server.use(
    http.get(api('/payment/subscriptions'), () => {
      backend.subscriptionReads++
      const current = backend.summary
      return 'status' in current
        ? HttpResponse.json({ error_reason: current.error_reason, error_type: 'payments' }, { status: current.status })
        : HttpResponse.json(current)
    }),
    http.get(api('/money/getPaymentDetails'), () =>
      HttpResponse.json({ status: 'success', nextPaymentDate: backend.nextPaymentDate }),
    ),
    http.get(api('/user/summary'), () => {
      backend.summaryReads++
      return HttpResponse.json({ email: ada.email, id: ada.userId, metering: { is_active_subscription: true } })
    }),
    http.post(api('/user/post-cancel-survey'), () => HttpResponse.json({})),
    http.post(api('/stripe/cancel-subscription'), () => HttpResponse.json({})),
  )
  return backend
}

async function renderPlanPage() {
  const rootRoute = createRootRoute({ component: Outlet })
  const plan = createRoute({ getParentRoute: () => rootRoute, path: '/plan', component: PlanPage })
  const home = createRoute({ getParentRoute: () => rootRoute, path: '/', component: () => <p>library</p> })
  const router = createRouter({
    routeTree: rootRoute.addChildren([plan, home]),
    history: createMemoryHistory({ initialEntries: ['/plan'] }),
  })
  render(
    <QueryClientProvider client={createQueryClient()}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  )
  await router.load()
  return { actions: userEvent.setup() }
}

const WARNING = /You have a mobile subscription and a web app subscription/

describe('plan page', () => {
  it('with both subscriptions, cancelling the web one turns its button into the expiry banner without a reload', async () => {
    const backend = answer(subs(webSub(), mobileSub()))
    const { actions } = await renderPlanPage()

    expect(await screen.findByText(WARNING)).toBeInTheDocument()
    expect(screen.getByRole('heading', { name: 'Your mobile plan' })).toBeInTheDocument()
    expect(screen.getByRole('heading', { name: 'Plan', level: 1 })).toBeInTheDocument()
    expect(screen.queryByText(/Your current plan will expire/)).not.toBeInTheDocument()
    const web = screen.getByRole('region', { name: 'Web plan' })
    expect(within(web).getByText('$11.58 /month (paid annually)')).toBeInTheDocument()
    expect(within(web).getByText(backend.nextPaymentDate)).toBeInTheDocument()

    await actions.click(screen.getByRole('button', { name: 'Cancel Subscription' }))
    const dialog = await screen.findByRole('dialog')
    expect(trackLogCancelSubscriptionClicked).toHaveBeenCalledTimes(1)
    expect(within(dialog).getByText('Why are you canceling?')).toBeInTheDocument()

    backend.summary = subs(canceledWebSub(), mobileSub())
    const summaryReadsBefore = backend.summaryReads
    await actions.type(within(dialog).getByRole('textbox'), 'Too expensive')
    await actions.click(within(dialog).getByRole('button', { name: 'Cancel subscription' }))

    expect(await screen.findByText('Your current plan will expire in 3 days.')).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Cancel Subscription' })).not.toBeInTheDocument()
    expect(screen.queryByText(WARNING)).not.toBeInTheDocument()
    expect(within(web).getByText('canceled')).toBeInTheDocument()
    expect(within(web).getByText('NA')).toBeInTheDocument()
    // The flow stays on its last step.
    expect(within(screen.getByRole('dialog')).getByText('Your subscription has been canceled')).toBeInTheDocument()
    expect(backend.summaryReads).toBeGreaterThan(summaryReadsBefore)
  })

  it.each([
    { url: APPLE_URL, store: 'Apple Store', device: 'apple', icon: 'apple' },
    { url: GOOGLE_URL, store: 'Google Play Store', device: 'android', icon: 'android' },
  ])('a mobile plan bought through the $store links to its management page', async ({ url, store, device, icon }) => {
    answer(subs(null, mobileSub({ management_url: url })))
    await renderPlanPage()

    const link = await screen.findByRole('link', { name: 'Manage Subscription' })
    // A new browsing context: the shell hands it to the desktop's browser.
    expect(link).toHaveAttribute('href', url)
    expect(link).toHaveAttribute('target', '_blank')
    expect(link.querySelector('svg')).toHaveAttribute('data-icon', icon)
    const mobile = screen.getByRole('region', { name: 'Mobile plan' })
    expect(mobile).toHaveTextContent(`You can manage your payment method in the ${store}`)
    expect(mobile).toHaveTextContent(`You linked your payment via an ${device} device`)
    expect(within(mobile).getByText('1 year plan')).toBeInTheDocument()
    // A mobile subscriber without a web plan sees neither the web box nor the second heading.
    expect(screen.queryByRole('region', { name: 'Web plan' })).not.toBeInTheDocument()
    expect(screen.queryByRole('heading', { name: 'Your mobile plan' })).not.toBeInTheDocument()
    expect(screen.queryByText(WARNING)).not.toBeInTheDocument()
  })

  it('a failed subscription read shows its message once, and nothing that depends on it', async () => {
    const backend = answer({ status: 503, error_reason: 'Payments are resting' })
    await renderPlanPage()

    const web = await screen.findByRole('region', { name: 'Web plan' })
    expect(await within(web).findByText('Payments are resting')).toBeInTheDocument()
    expect(screen.queryByRole('region', { name: 'Mobile plan' })).not.toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Cancel Subscription' })).not.toBeInTheDocument()
    expect(screen.queryByText(/Your current plan will expire/)).not.toBeInTheDocument()
    expect(backend.subscriptionReads).toBe(1)
  })
})

describe('mock subscription chooser', () => {
  it('is absent while the flag is off', async () => {
    answer(subs(null))
    await renderPlanPage()
    expect(await screen.findByText('No plan')).toBeInTheDocument()
    expect(screen.queryByRole('combobox', { name: 'Mock Subscription' })).not.toBeInTheDocument()
  })

  it('answers a chosen canned subscription without asking the backend', async () => {
    useFeatureFlagStore.getState().setFlag('MOCK_SUBSCRIPTION_ENDPOINT', true)
    const backend = answer(subs(null))
    const { actions } = await renderPlanPage()
    expect(await screen.findByText('No plan')).toBeInTheDocument()

    const chooser = screen.getByRole('combobox', { name: 'Mock Subscription' })
    expect(chooser).toHaveTextContent('Mock Subscription')
    await actions.click(chooser)
    const options = await screen.findAllByRole('option')
    expect(options.map((option) => option.textContent)).toEqual(useMockSubStore.getState().possibleMocks)
    await actions.click(screen.getByRole('option', { name: 'rc1yr' }))

    const mobile = await screen.findByRole('region', { name: 'Mobile plan' })
    expect(within(mobile).getByText('$139.99')).toBeInTheDocument()
    expect(useMockSubStore.getState().chosenMock).toBe('rc1yr')
    expect(backend.subscriptionReads).toBe(1)
  })
})
