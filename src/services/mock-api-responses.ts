import { create } from 'zustand'
import { APPLE_SUBSCRIPTIONS_URL, STRIPE_1YR_PRICE_ID, STRIPE_5YR_PRICE_ID } from '@/lib/env'
import type { RevenueCatSubscriptionDTO, StripeSubscriptionDTO, SubscriptionSummaryDTO } from '@/lib/subscription-dtos'

// Canned subscription answers, for trying the plan page without a backend.

const stripe1yr: StripeSubscriptionDTO = {
  canceled_date: null,
  default_amount_cents: 13900,
  default_interval: 'year',
  default_interval_count: 1,
  has_active_schedule: false,
  price_id: STRIPE_1YR_PRICE_ID,
  status: 'trialing',
}

const stripe1yrCanceled: StripeSubscriptionDTO = {
  ...stripe1yr,
  status: 'canceled',
  canceled_date: '2024-03-26',
}

/** The five-year plan: a payment schedule, priced by its own id when the build has one. */
function fiveYear(base: StripeSubscriptionDTO): StripeSubscriptionDTO {
  const { price_id: _oneYear, ...rest } = base
  return STRIPE_5YR_PRICE_ID === undefined
    ? { ...rest, has_active_schedule: true }
    : { ...rest, price_id: STRIPE_5YR_PRICE_ID, has_active_schedule: true }
}

const rc1yr: RevenueCatSubscriptionDTO = {
  canceled_date: null,
  management_url: APPLE_SUBSCRIPTIONS_URL,
  next_payment_date: '2024-02-20',
  product: {
    default_amount_cents: 13999,
    default_interval: 'year',
    default_interval_count: 1,
    id: 'v3_orvantide_13999_1y_2w0',
  },
  status: 'trialing',
}

const rc1yrCanceled: RevenueCatSubscriptionDTO = {
  ...rc1yr,
  status: 'canceled',
  canceled_date: '2024-03-26',
  management_url: null,
}

function summary(
  stripe: StripeSubscriptionDTO | null,
  revenueCat: RevenueCatSubscriptionDTO | null,
): SubscriptionSummaryDTO {
  return { stripe_subscription: stripe, revenue_cat_subscription: revenueCat }
}

export const possibleMocks = [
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
] as const

export type MockSubscriptionName = (typeof possibleMocks)[number]

export const mockSubscriptionResponses: Record<MockSubscriptionName, SubscriptionSummaryDTO> = {
  // Never answered: this choice sends the request to the backend.
  mock_disabled: summary(null, null),
  no_sub: summary(null, null),
  stripe1yr: summary(stripe1yr, null),
  stripe5y: summary(fiveYear(stripe1yr), null),
  stripe1yrCanceled: summary(stripe1yrCanceled, null),
  stripe5yrCanceled: summary(fiveYear(stripe1yrCanceled), null),
  rc1yr: summary(null, rc1yr),
  rc1yrCanceled: summary(null, rc1yrCanceled),
  stripe1yrAndRc1yr: summary(stripe1yr, rc1yr),
  stripe1yrAndRc1yrStripeCanceled: summary(stripe1yrCanceled, rc1yr),
  stripe1yrAndRc1yrRCCanceled: summary(stripe1yr, rc1yrCanceled),
  stripe1yrAndRc1yrBothCanceled: summary(stripe1yrCanceled, rc1yrCanceled),
}

export interface MockSubState {
  chosenMock: MockSubscriptionName
  possibleMocks: readonly MockSubscriptionName[]
  setChosenMock: (mock: MockSubscriptionName) => void
}

// In memory: the choice lasts until the interface reloads.
export const useMockSubStore = create<MockSubState>()((set) => ({
  chosenMock: 'mock_disabled',
  possibleMocks,
  setChosenMock: (chosenMock) => set({ chosenMock }),
}))
