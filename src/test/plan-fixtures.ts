import type { RevenueCatSubscriptionDTO, StripeSubscriptionDTO, SubscriptionSummaryDTO } from '@/lib/subscription-dtos'

export const APPLE_URL = 'https://apps.apple.com/account/subscriptions'
export const GOOGLE_URL = 'https://play.google.com/store/account/subscriptions'

/** A yearly web plan of $139 on trial. */
export function webSub(changes: Partial<StripeSubscriptionDTO> = {}): StripeSubscriptionDTO {
  return {
    canceled_date: null,
    default_amount_cents: 13900,
    default_interval: 'year',
    default_interval_count: 1,
    has_active_schedule: false,
    price_id: 'price_1yr',
    status: 'trialing',
    ...changes,
  }
}

export const canceledWebSub = (changes: Partial<StripeSubscriptionDTO> = {}) =>
  webSub({ status: 'canceled', canceled_date: '2024-03-26', ...changes })

/** A yearly app-store plan of $139.99 bought on an iPhone. */
export function mobileSub(
  changes: Partial<Omit<RevenueCatSubscriptionDTO, 'product'>> = {},
  product: Partial<RevenueCatSubscriptionDTO['product']> = {},
): RevenueCatSubscriptionDTO {
  return {
    canceled_date: null,
    management_url: APPLE_URL,
    next_payment_date: '2024-02-20',
    product: {
      default_amount_cents: 13999,
      default_interval: 'year',
      default_interval_count: 1,
      id: 'v3_orvantide_13999_1y_2w0',
      ...product,
    },
    status: 'trialing',
    ...changes,
  }
}

export function subs(
  web: StripeSubscriptionDTO | null,
  mobile: RevenueCatSubscriptionDTO | null = null,
): SubscriptionSummaryDTO {
  return { stripe_subscription: web, revenue_cat_subscription: mobile }
}
