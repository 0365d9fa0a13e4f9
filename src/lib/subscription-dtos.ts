// The subscription summary as the backend sends it; the canned answers of the
// plan page's developer switch are built from the same types.

export interface StripeSubscriptionDTO {
  canceled_date: string | null
  default_amount_cents: number
  default_interval: string
  default_interval_count: number
  has_active_schedule: boolean
  price_id?: string
  status: string
}

export interface RevenueCatSubscriptionDTO {
  canceled_date: string | null
  management_url: string | null
  next_payment_date: string
  product: {
    default_amount_cents: number
    default_interval: string
    default_interval_count: number
    id: string
  }
  status: string
}

export interface SubscriptionSummaryDTO {
  stripe_subscription: StripeSubscriptionDTO | null
  revenue_cat_subscription: RevenueCatSubscriptionDTO | null
}

/** The next payment of the web plan, or "failed" when the payment side has none. */
export type PaymentDetailsDTO = { status: 'success'; nextPaymentDate: string } | { status: 'failed' }
