import { differenceInDays } from 'date-fns'
import type {
  PaymentDetailsDTO,
  RevenueCatSubscriptionDTO,
  StripeSubscriptionDTO,
  SubscriptionSummaryDTO,
} from '@/lib/subscription-dtos'

// The scheduled plan is sold as five years for one price, whatever Stripe bills per period.
const SCHEDULE_LABEL = '5 year plan'
const SCHEDULE_PRICE = '$399'

export function planLabel(count: number, unit: string, hasSchedule = false): string {
  if (hasSchedule) return SCHEDULE_LABEL
  const label = `${count} ${unit} plan`
  return label === '1 month plan' ? 'Monthly plan' : label
}

/** Dollars in their shortest form: 13900 → "$139", 990 → "$9.9". */
export function periodPrice(amountCents: number, hasSchedule = false): string {
  if (hasSchedule) return SCHEDULE_PRICE
  return `$${amountCents / 100}`
}

/** A yearly web price spread over twelve months; the interval count is not looked at. */
export function monthlyPrice(sub: StripeSubscriptionDTO): string {
  if (sub.default_interval !== 'year' || sub.has_active_schedule) return ''
  return `$${(sub.default_amount_cents / 1200).toFixed(2)} /month`
}

export function monthlyNote(monthly: string): string {
  return monthly ? '(paid annually)' : ''
}

export interface WebPlanTexts {
  label: string
  price: string
  monthly: string
  note: string
}

export function webPlanTexts(sub: StripeSubscriptionDTO): WebPlanTexts {
  const monthly = monthlyPrice(sub)
  return {
    label: planLabel(sub.default_interval_count, sub.default_interval, sub.has_active_schedule),
    price: periodPrice(sub.default_amount_cents, sub.has_active_schedule),
    monthly,
    note: monthlyNote(monthly),
  }
}

export function mobilePlanTexts(sub: RevenueCatSubscriptionDTO): { label: string; price: string } {
  const { product } = sub
  return {
    label: planLabel(product.default_interval_count, product.default_interval),
    price: periodPrice(product.default_amount_cents),
  }
}

export type AppStore = 'apple' | 'google'

export function storeOf(managementUrl: string): AppStore {
  return managementUrl.includes('apple') ? 'apple' : 'google'
}

export const storeTexts: Record<AppStore, { storeName: string; device: string }> = {
  apple: { storeName: 'Apple Store', device: 'apple' },
  google: { storeName: 'Google Play Store', device: 'android' },
}

/**
 * Whole days until the payment: local calendar days, one less when its time of
 * day is earlier than now's. NaN when the date does not parse.
 */
export function daysUntil(nextPaymentDate: string, now: Date): number {
  const date = new Date(nextPaymentDate)
  if (Number.isNaN(date.getTime())) return Number.NaN
  return differenceInDays(date, now)
}

/** "in N days" (no singular) or "soon" when the count is unknown or not positive. */
export function expiryWhen(details: PaymentDetailsDTO | undefined, now: Date): string {
  if (details?.status !== 'success') return 'soon'
  const days = daysUntil(details.nextPaymentDate, now)
  // A date already past reads as "soon" rather than a negative count.
  return days > 0 ? `in ${days} days` : 'soon'
}

export type QueryState<T> = { status: 'pending' } | { status: 'error'; error: unknown } | { status: 'success'; data: T }

export type NextPayment = { kind: 'placeholder' } | { kind: 'blank' } | { kind: 'text'; text: string }

export interface PlanView {
  /** The web box, or null when a mobile subscriber has no web plan. */
  web: {
    /** What the left side shows. */
    plan:
      { kind: 'loading' } | { kind: 'error'; error: unknown } | { kind: 'none' } | { kind: 'plan'; texts: WebPlanTexts }
    nextPayment: NextPayment
    status: string
  } | null
  mobile: {
    heading: boolean
    label: string
    price: string
    /** Empty when the status is empty: neither row shows. */
    nextPayment: string
    status: string
    management: { url: string; store: AppStore; doubleWarning: boolean } | null
  } | null
  cancelButton: boolean
  /** The banner's "in N days" / "soon", or null without a banner. */
  expiry: string | null
}

export interface PlanViewInput {
  summary: QueryState<SubscriptionSummaryDTO>
  details: QueryState<PaymentDetailsDTO>
  accountActive: boolean
  now: Date
}

function webNextPayment(
  web: StripeSubscriptionDTO | null,
  summaryLoaded: boolean,
  details: QueryState<PaymentDetailsDTO>,
): NextPayment {
  if (details.status !== 'success' || !summaryLoaded) return { kind: 'placeholder' }
  if (details.data.status !== 'success') return { kind: 'blank' }
  if (!web || web.status === 'canceled') return { kind: 'text', text: 'NA' }
  return { kind: 'text', text: details.data.nextPaymentDate }
}

/** What the plan page shows for the subscription summary, the payment details and the account's active flag. */
export function planView({ summary, details, accountActive, now }: PlanViewInput): PlanView {
  // A failed summary hides whatever an earlier answer said.
  const data = summary.status === 'success' ? summary.data : undefined
  const web = data?.stripe_subscription ?? null
  const rc = data?.revenue_cat_subscription ?? null
  const webLive = web !== null && web.status !== 'canceled'

  let webBox: PlanView['web'] = null
  if (!(data && web === null && rc !== null)) {
    webBox = {
      plan:
        summary.status === 'pending'
          ? { kind: 'loading' }
          : summary.status === 'error'
            ? { kind: 'error', error: summary.error }
            : web
              ? { kind: 'plan', texts: webPlanTexts(web) }
              : { kind: 'none' },
      nextPayment: webNextPayment(web, data !== undefined, details),
      status: web?.status ?? '',
    }
  }

  const mobile: PlanView['mobile'] = rc && {
    heading: web !== null,
    ...mobilePlanTexts(rc),
    nextPayment: rc.status === '' ? '' : rc.status === 'canceled' ? 'NA' : rc.next_payment_date,
    status: rc.status,
    management: rc.management_url
      ? { url: rc.management_url, store: storeOf(rc.management_url), doubleWarning: webLive }
      : null,
  }

  const showBanner = web?.status === 'canceled' && accountActive
  return {
    web: webBox,
    mobile,
    cancelButton: webLive,
    expiry: showBanner ? expiryWhen(details.status === 'success' ? details.data : undefined, now) : null,
  }
}
