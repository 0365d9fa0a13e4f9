import { waitFor } from '@testing-library/react'
import { delay, http, HttpResponse } from 'msw'
import { act } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { getSubscriptionsReq } from '@/services/api-service'
import { mockSubscriptionResponses, possibleMocks, useMockSubStore } from '@/services/mock-api-responses'
import { useCancelStripeMutation, usePaymentSubscriptionsQuery } from '@/services/subscription-service'
import { useUserSummaryQuery } from '@/services/user-service'
import { useFeatureFlagStore } from '@/stores/feature-flag-store'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { renderWithClient } from '@/test/render'
import { api, server } from '@/test/server'

const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }
const backendAnswer = { stripe_subscription: null, revenue_cat_subscription: null, from: 'backend' }

let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  console = captureConsole()
  useUserStore.setState({ user: ada })
})

afterEach(() => {
  useFeatureFlagStore.getState().setFlag('MOCK_SUBSCRIPTION_ENDPOINT', false)
  useMockSubStore.getState().setChosenMock('mock_disabled')
})

describe('canned subscriptions', () => {
  afterEach(() => {
    vi.useRealTimers()
  })

  it.each([
    { flag: true, mock: 'rc1yr' as const, canned: true },
    { flag: true, mock: 'no_sub' as const, canned: true },
    { flag: true, mock: 'mock_disabled' as const, canned: false },
    { flag: false, mock: 'stripe1yr' as const, canned: false },
  ])('flag $flag with $mock: canned $canned', async ({ flag, mock, canned }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const reads = vi.fn(() => HttpResponse.json(backendAnswer))
    server.use(http.get(api('/payment/subscriptions'), reads))
    useFeatureFlagStore.getState().setFlag('MOCK_SUBSCRIPTION_ENDPOINT', flag)
    useMockSubStore.getState().setChosenMock(mock)

    let answer: unknown
    const pending = getSubscriptionsReq('tok-ada').then((a) => (answer = a))

    if (canned) {
      await vi.advanceTimersByTimeAsync(99)
      expect(answer).toBeUndefined()
      await vi.advanceTimersByTimeAsync(1)
      await pending
      expect(answer).toBe(mockSubscriptionResponses[mock])
      expect(reads).not.toHaveBeenCalled()
    } else {
      vi.useRealTimers()
      await pending
      expect(answer).toEqual(backendAnswer)
      expect(reads).toHaveBeenCalledTimes(1)
    }
  })

  it('offers every canned answer in order, starting disabled', () => {
    expect(useMockSubStore.getState()).toMatchObject({ chosenMock: 'mock_disabled', possibleMocks })
    expect(possibleMocks).toEqual([
      'mock_disabled',
      'no_sub',
      'stripe1yr',
      'stripe5y',
      'stripe1yrCanceled',
      'stripe5yrCanceled',
      'rc1yr',
      'rc1yrCanceled',
      'stripe1yrAndRc1yr',
      'stripe1yrAndRc1yrStripeCanceled',
      'stripe1yrAndRc1yrRCCanceled',
      'stripe1yrAndRc1yrBothCanceled',
    ])
  })

  it('builds the records as tabled', () => {
    const web = {
      canceled_date: null,
      default_amount_cents: 13900,
      default_interval: 'year',
      default_interval_count: 1,
      has_active_schedule: false,
      price_id: import.meta.env.APP_STRIPE_1YR_PRICE_ID,
      status: 'trialing',
    }
    const webCanceled = { ...web, status: 'canceled', canceled_date: '2024-03-26' }
    const { price_id: _, ...webFiveYearBase } = web
    const mobile = {
      canceled_date: null,
      management_url: import.meta.env.APP_APPLE_SUBSCRIPTIONS_URL,
      next_payment_date: '2024-02-20',
      product: {
        default_amount_cents: 13999,
        default_interval: 'year',
        default_interval_count: 1,
        id: 'v3_orvantide_13999_1y_2w0',
      },
      status: 'trialing',
    }
    const mobileCanceled = { ...mobile, status: 'canceled', canceled_date: '2024-03-26', management_url: null }

    expect(mockSubscriptionResponses).toEqual({
      mock_disabled: { stripe_subscription: null, revenue_cat_subscription: null },
      no_sub: { stripe_subscription: null, revenue_cat_subscription: null },
      stripe1yr: { stripe_subscription: web, revenue_cat_subscription: null },
      // No five-year price in this build: the member is left out.
      stripe5y: {
        stripe_subscription: { ...webFiveYearBase, has_active_schedule: true },
        revenue_cat_subscription: null,
      },
      stripe1yrCanceled: { stripe_subscription: webCanceled, revenue_cat_subscription: null },
      stripe5yrCanceled: {
        stripe_subscription: {
          ...webFiveYearBase,
          status: 'canceled',
          canceled_date: '2024-03-26',
          has_active_schedule: true,
        },
        revenue_cat_subscription: null,
      },
      rc1yr: { stripe_subscription: null, revenue_cat_subscription: mobile },
      rc1yrCanceled: { stripe_subscription: null, revenue_cat_subscription: mobileCanceled },
      stripe1yrAndRc1yr: { stripe_subscription: web, revenue_cat_subscription: mobile },
      stripe1yrAndRc1yrStripeCanceled: { stripe_subscription: webCanceled, revenue_cat_subscription: mobile },
      stripe1yrAndRc1yrRCCanceled: { stripe_subscription: web, revenue_cat_subscription: mobileCanceled },
      stripe1yrAndRc1yrBothCanceled: { stripe_subscription: webCanceled, revenue_cat_subscription: mobileCanceled },
    })
    expect('price_id' in mockSubscriptionResponses.stripe5y.stripe_subscription!).toBe(false)
  })

  it('the subscriptions query is not retried', async () => {
    const reads = vi.fn(() => new HttpResponse(null, { status: 500 }))
    server.use(http.get(api('/payment/subscriptions'), reads))
    const { result } = renderWithClient(() => usePaymentSubscriptionsQuery())

    await waitFor(() => expect(result.current.isError).toBe(true))
    expect(reads).toHaveBeenCalledTimes(1)
  })
})

describe('cancelling the web subscription', () => {
  function setUp(survey: () => Response, cancel: () => Response) {
    const surveys: unknown[] = []
    const arrivals: string[] = []
    const reads = {
      subscriptions: vi.fn(() => HttpResponse.json(backendAnswer)),
      summary: vi.fn(() => HttpResponse.json({ metering: { is_active_subscription: true } })),
    }
    server.use(
      // Answered slowly, so a cancellation sent without waiting for it lands first.
      http.post(api('/user/post-cancel-survey'), async ({ request }) => {
        surveys.push(await request.json())
        await delay(80)
        arrivals.push('survey answered')
        return survey()
      }),
      http.post(api('/stripe/cancel-subscription'), () => {
        arrivals.push('cancellation')
        return cancel()
      }),
      http.get(api('/payment/subscriptions'), reads.subscriptions),
      http.get(api('/user/summary'), reads.summary),
    )
    const rendered = renderWithClient(() => ({
      cancel: useCancelStripeMutation(),
      subscriptions: usePaymentSubscriptionsQuery(),
      summary: useUserSummaryQuery(),
    }))
    return { surveys, arrivals, reads, ...rendered }
  }

  it('sends the survey and, once it is answered, even with a failure, cancels and fetches subscriptions and summary again', async () => {
    const { surveys, arrivals, reads, result } = setUp(
      () => new HttpResponse(null, { status: 500 }),
      () => new HttpResponse(null, { status: 204 }),
    )
    await waitFor(() => expect(result.current.summary.isSuccess && result.current.subscriptions.isSuccess).toBe(true))

    await act(() => result.current.cancel.mutateAsync({ cancelReason: 'Too pricey', likedFeatures: 'Voices' }))

    await waitFor(() =>
      expect(surveys).toEqual([
        {
          data: {
            email: ada.email,
            is_user_deleted: false,
            user_cancel_reason: 'Too pricey',
            user_liked_features: 'Voices',
          },
        },
      ]),
    )
    expect(arrivals).toEqual(['survey answered', 'cancellation'])
    expect(messages(console.warn)).toContain('Cancel survey request failed')
    await waitFor(() => expect(reads.subscriptions).toHaveBeenCalledTimes(2))
    await waitFor(() => expect(reads.summary).toHaveBeenCalledTimes(2))
    expect(messages(console.log)).toContain('Stripe subscription canceled')
  })

  it('marks nothing stale when the cancellation fails', async () => {
    const { reads, result, client } = setUp(
      () => new HttpResponse(null, { status: 204 }),
      () => HttpResponse.json({ error_reason: 'No subscription', error_type: 'stripe' }, { status: 400 }),
    )
    await waitFor(() => expect(result.current.summary.isSuccess && result.current.subscriptions.isSuccess).toBe(true))

    await expect(act(() => result.current.cancel.mutateAsync({ cancelReason: '', likedFeatures: '' }))).rejects.toThrow(
      'No subscription',
    )

    expect(client.getQueryState(['getSubscriptionsReq', 'tok-ada'])?.isInvalidated).toBe(false)
    expect(reads.subscriptions).toHaveBeenCalledTimes(1)
  })

  it('refuses without a signed-in user before any request', async () => {
    useUserStore.setState({ user: null })
    const surveys = vi.fn(() => new HttpResponse(null, { status: 204 }))
    server.use(http.post(api('/user/post-cancel-survey'), surveys))
    const { result } = renderWithClient(() => useCancelStripeMutation())

    await expect(act(() => result.current.mutateAsync({ cancelReason: '', likedFeatures: '' }))).rejects.toThrow(
      'User not logged in',
    )
    expect(surveys).not.toHaveBeenCalled()
  })
})
