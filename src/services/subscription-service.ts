import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { STRIPE_1YR_PRICE_ID, STRIPE_3YR_PRICE_ID } from '@/lib/env'
import { logger } from '@/lib/logger'
import {
  cancelStripeSubscriptionReq,
  getPaymentDetailsReq,
  getSubscriptionsReq,
  modifyStripeSubscriptionReq,
  postCancelSurveyReq,
  type CancelSurveyDTO,
} from '@/services/api-service'
import { ACCOUNT_STALE_TIME_MS, USER_SUMMARY_KEY, useUserToken, validTokenGuard } from '@/services/user-service'
import { useUserStore } from '@/stores/user-store'

export const SUBSCRIPTIONS_KEY = 'getSubscriptionsReq'
export const PAYMENT_DETAILS_KEY = 'getPaymentDetailsReq'

export type OfferedStripePlan = '1yr' | '3yr-recurring'

export const offeredPlanToPriceId: Record<OfferedStripePlan, string> = {
  '1yr': STRIPE_1YR_PRICE_ID,
  '3yr-recurring': STRIPE_3YR_PRICE_ID,
}

// The plan page shows its own error at once rather than after a retry.
export function paymentSubscriptionsQueryOptions(token: string | undefined) {
  return queryOptions({
    queryKey: [SUBSCRIPTIONS_KEY, token],
    queryFn: () => getSubscriptionsReq(validTokenGuard(token)),
    staleTime: ACCOUNT_STALE_TIME_MS,
    retry: false,
  })
}

export function paymentDetailsQueryOptions(token: string | undefined) {
  return queryOptions({
    queryKey: [PAYMENT_DETAILS_KEY, token],
    queryFn: () => getPaymentDetailsReq(validTokenGuard(token)),
    staleTime: ACCOUNT_STALE_TIME_MS,
    retry: false,
  })
}

export function usePaymentSubscriptionsQuery() {
  const { token } = useUserToken()
  return useQuery(paymentSubscriptionsQueryOptions(token))
}

export function usePaymentDetailsQuery() {
  const { token } = useUserToken()
  return useQuery(paymentDetailsQueryOptions(token))
}

export interface CancelReasons {
  cancelReason: string
  likedFeatures: string
}

/**
 * Sends the leaving user's survey and waits for the answer. The backend refuses a
 * survey for an account that no longer exists, so the survey has to land before
 * the deletion (or cancellation) that follows it. A failed survey is only logged:
 * it must not keep the user from leaving.
 */
export async function sendCancelSurvey(token: string, survey: CancelSurveyDTO): Promise<void> {
  try {
    await postCancelSurveyReq(token, survey)
  } catch (error) {
    logger.warn('Cancel survey request failed', error)
  }
}

export function useCancelStripeMutation() {
  const { token } = useUserToken()
  const email = useUserStore((state) => state.user?.email)
  const queryClient = useQueryClient()
  return useMutation({
    mutationFn: async ({ cancelReason, likedFeatures }: CancelReasons) => {
      const validToken = validTokenGuard(token)
      if (!email) throw new Error('User not logged in')
      await sendCancelSurvey(validToken, {
        email,
        is_user_deleted: false,
        user_cancel_reason: cancelReason,
        user_liked_features: likedFeatures,
      })
      await cancelStripeSubscriptionReq(validToken)
    },
    onSuccess: async () => {
      const refetched = Promise.all([
        queryClient.invalidateQueries({ queryKey: [SUBSCRIPTIONS_KEY] }),
        queryClient.invalidateQueries({ queryKey: [USER_SUMMARY_KEY] }),
      ])
      logger.log('Stripe subscription canceled')
      await refetched
    },
    onError: (error) => logger.error(error),
  })
}

export function useModifyStripeSubscriptionMutation() {
  const { token } = useUserToken()
  const queryClient = useQueryClient()
  return useMutation({
    mutationFn: (priceId: string) => modifyStripeSubscriptionReq(validTokenGuard(token), priceId),
    onSuccess: async () => {
      const refetched = queryClient.invalidateQueries({ queryKey: [SUBSCRIPTIONS_KEY, token] })
      logger.log('Stripe subscription modified')
      await refetched
    },
    onError: (error) => logger.error(error),
  })
}
