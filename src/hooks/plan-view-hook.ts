import { planView, type PlanView, type QueryState } from '@/lib/plan-text'
import { usePaymentDetailsQuery, usePaymentSubscriptionsQuery } from '@/services/subscription-service'
import { useIsInvalidSubscription } from '@/services/user-service'

function stateOf<T>(query: { status: 'pending' | 'error' | 'success'; data: T | undefined; error: unknown }) {
  if (query.status === 'success') return { status: 'success', data: query.data as T } as QueryState<T>
  if (query.status === 'error') return { status: 'error', error: query.error } as QueryState<T>
  return { status: 'pending' } as QueryState<T>
}

/** What the plan page shows, from the shared subscription, payment and account queries. */
export function usePlanView(): PlanView {
  const summary = usePaymentSubscriptionsQuery()
  const details = usePaymentDetailsQuery()
  const accountActive = !useIsInvalidSubscription()
  return planView({ summary: stateOf(summary), details: stateOf(details), accountActive, now: new Date() })
}
