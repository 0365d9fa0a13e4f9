import { describe, expect, it } from 'vitest'
import {
  expiryWhen,
  mobilePlanTexts,
  planView,
  storeOf,
  webPlanTexts,
  type PlanView,
  type QueryState,
} from '@/lib/plan-text'
import type { PaymentDetailsDTO, SubscriptionSummaryDTO } from '@/lib/subscription-dtos'
import { APPLE_URL, canceledWebSub, GOOGLE_URL, mobileSub, subs, webSub } from '@/test/plan-fixtures'

describe('plan texts', () => {
  it.each([
    { case: 'yearly', sub: webSub(), texts: ['1 year plan', '$139', '$11.58 /month', '(paid annually)'] },
    {
      case: 'schedule, whatever its price and period',
      sub: webSub({ has_active_schedule: true, default_amount_cents: 2500, default_interval: 'month' }),
      texts: ['5 year plan', '$399', '', ''],
    },
    { case: 'yearly schedule', sub: webSub({ has_active_schedule: true }), texts: ['5 year plan', '$399', '', ''] },
    {
      case: 'monthly',
      sub: webSub({ default_amount_cents: 999, default_interval: 'month' }),
      texts: ['Monthly plan', '$9.99', '', ''],
    },
    {
      case: 'two years: the monthly price ignores the count',
      sub: webSub({ default_interval_count: 2, default_amount_cents: 13999 }),
      texts: ['2 year plan', '$139.99', '$11.67 /month', '(paid annually)'],
    },
    {
      case: 'eleven months keeps its built label',
      sub: webSub({ default_interval_count: 11, default_interval: 'month', default_amount_cents: 990 }),
      texts: ['11 month plan', '$9.9', '', ''],
    },
  ])('web $case', ({ sub, texts }) => {
    const { label, price, monthly, note } = webPlanTexts(sub)
    expect([label, price, monthly, note]).toEqual(texts)
  })

  it.each([
    { product: { default_amount_cents: 999, default_interval: 'month' }, texts: ['Monthly plan', '$9.99'] },
    {
      product: { default_amount_cents: 1998, default_interval: 'month', default_interval_count: 2 },
      texts: ['2 month plan', '$19.98'],
    },
    { product: { default_amount_cents: 13900 }, texts: ['1 year plan', '$139'] },
  ])('mobile $texts.0', ({ product, texts }) => {
    const { label, price } = mobilePlanTexts(mobileSub({}, product))
    expect([label, price]).toEqual(texts)
  })

  it.each([
    [APPLE_URL, 'apple'],
    ['https://finance-app.example/apple-ids', 'apple'],
    [GOOGLE_URL, 'google'],
    ['https://example.com/manage', 'google'],
  ])('store of %s is %s', (url, store) => {
    expect(storeOf(url)).toBe(store)
  })
})

describe('expiry', () => {
  // Mid-afternoon local time, so "later today" and "tomorrow morning" exist.
  const now = new Date(2024, 2, 10, 15, 0, 0)
  const at = (date: Date): PaymentDetailsDTO => ({ status: 'success', nextPaymentDate: date.toISOString() })

  it.each<[string, PaymentDetailsDTO | undefined, string]>([
    ['three and a half days ahead', at(new Date(2024, 2, 14, 3, 0)), 'in 3 days'],
    ['exactly one day ahead', at(new Date(2024, 2, 11, 15, 0)), 'in 1 days'],
    ['tomorrow, earlier in the day', at(new Date(2024, 2, 11, 14, 59)), 'soon'],
    ['later today', at(new Date(2024, 2, 10, 23, 0)), 'soon'],
    ['already past', at(new Date(2024, 2, 7, 15, 0)), 'soon'],
    ['a plain calendar date', { status: 'success', nextPaymentDate: '2024-03-30T15:00:00' }, 'in 20 days'],
    ['an unparsable date', { status: 'success', nextPaymentDate: 'next Tuesday' }, 'soon'],
    ['details answered "failed"', { status: 'failed' }, 'soon'],
    ['details not at hand', undefined, 'soon'],
  ])('%s: %s', (_case, details, when) => {
    expect(expiryWhen(details, now)).toBe(when)
  })
})

describe('what the page shows', () => {
  const now = new Date(2024, 2, 10, 12, 0)
  const loaded = <T>(data: T): QueryState<T> => ({ status: 'success', data })
  const paid: QueryState<PaymentDetailsDTO> = loaded({ status: 'success', nextPaymentDate: '2024-03-15T12:00:00' })

  /** The page's situation table as one row per view. */
  function row(view: PlanView) {
    const plan = view.web?.plan
    const next = view.web?.nextPayment
    return {
      web: view.web ? (plan?.kind === 'plan' ? plan.texts.label : plan?.kind) : 'none shown',
      next: next ? (next.kind === 'text' ? next.text : next.kind) : undefined,
      status: view.web?.status,
      mobile: view.mobile
        ? [view.mobile.heading ? 'heading' : '', view.mobile.nextPayment, view.mobile.management?.store ?? 'no store']
        : 'none',
      warning: view.mobile?.management?.doubleWarning ?? false,
      cancel: view.cancelButton,
      banner: view.expiry,
    }
  }

  function show(summary: SubscriptionSummaryDTO, accountActive = true, details = paid) {
    return row(planView({ summary: loaded(summary), details, accountActive, now }))
  }

  const base = { status: '', mobile: 'none', warning: false, cancel: false, banner: null }

  it.each([
    { case: 'no subscription', summary: subs(null), expect: { ...base, web: 'none', next: 'NA' } },
    {
      case: 'web on trial',
      summary: subs(webSub()),
      expect: { ...base, web: '1 year plan', next: '2024-03-15T12:00:00', status: 'trialing', cancel: true },
    },
    {
      case: 'web cancelled, account active',
      summary: subs(canceledWebSub()),
      expect: { ...base, web: '1 year plan', next: 'NA', status: 'canceled', banner: 'in 5 days' },
    },
    {
      case: 'web cancelled, account inactive',
      summary: subs(canceledWebSub()),
      active: false,
      expect: { ...base, web: '1 year plan', next: 'NA', status: 'canceled' },
    },
    {
      case: 'mobile only',
      summary: subs(null, mobileSub()),
      expect: { ...base, web: 'none shown', next: undefined, status: undefined, mobile: ['', '2024-02-20', 'apple'] },
    },
    {
      case: 'mobile only, cancelled, no store page',
      summary: subs(null, mobileSub({ status: 'canceled', management_url: null })),
      expect: { ...base, web: 'none shown', next: undefined, status: undefined, mobile: ['', 'NA', 'no store'] },
    },
    {
      case: 'both, web on trial',
      summary: subs(webSub(), mobileSub({ management_url: GOOGLE_URL })),
      expect: {
        ...base,
        web: '1 year plan',
        next: '2024-03-15T12:00:00',
        status: 'trialing',
        mobile: ['heading', '2024-02-20', 'google'],
        warning: true,
        cancel: true,
      },
    },
    {
      case: 'both, web cancelled',
      summary: subs(canceledWebSub(), mobileSub()),
      expect: {
        ...base,
        web: '1 year plan',
        next: 'NA',
        status: 'canceled',
        mobile: ['heading', '2024-02-20', 'apple'],
        banner: 'in 5 days',
      },
    },
  ])('$case', ({ summary, active = true, expect: expected }) => {
    expect(show(summary, active)).toEqual(expected)
  })

  it('a failed summary shows only its error, whatever it said before', () => {
    const error = new Error('offline')
    const view = planView({ summary: { status: 'error', error }, details: paid, accountActive: true, now })
    expect(view.web?.plan).toEqual({ kind: 'error', error })
    expect(view).toMatchObject({ mobile: null, cancelButton: false, expiry: null })
  })

  it.each<[string, QueryState<SubscriptionSummaryDTO>, QueryState<PaymentDetailsDTO>, string]>([
    ['details loading', loaded(subs(webSub())), { status: 'pending' }, 'placeholder'],
    ['details failed', loaded(subs(webSub())), { status: 'error', error: new Error('x') }, 'placeholder'],
    ['details answered "failed"', loaded(subs(webSub())), loaded({ status: 'failed' }), 'blank'],
    ['summary loading', { status: 'pending' }, paid, 'placeholder'],
  ])('next payment with %s: %s', (_case, summary, details, kind) => {
    expect(planView({ summary, details, accountActive: true, now }).web?.nextPayment.kind).toBe(kind)
  })

  it('the banner says "soon" when the payment details failed', () => {
    const view = planView({
      summary: loaded(subs(canceledWebSub())),
      details: { status: 'error', error: new Error('x') },
      accountActive: true,
      now,
    })
    expect(view.expiry).toBe('soon')
  })
})
