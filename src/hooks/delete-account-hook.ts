import { useMutation } from '@tanstack/react-query'
import { useLogoutAndClearCache } from '@/hooks/login-logout-hook'
import { logger } from '@/lib/logger'
import { deleteAccountReq } from '@/services/api-service'
import { sendCancelSurvey } from '@/services/subscription-service'
import { useUserToken, validTokenGuard } from '@/services/user-service'
import { useUserStore } from '@/stores/user-store'

export interface DeleteAccountReasons {
  cancelReason: string
  likedFeatures: string
}

/** Deletes the account and, once the backend confirms, signs out completely. */
export function useDeleteAccountMutation() {
  const logoutAndClearCache = useLogoutAndClearCache()
  const { token } = useUserToken()
  const email = useUserStore((state) => state.user?.email)
  return useMutation({
    mutationFn: async ({ cancelReason, likedFeatures }: DeleteAccountReasons) => {
      const validToken = validTokenGuard(token)
      if (!email) throw new Error('User not logged in')
      // Survey first: once the account is gone the backend refuses it and the reason is lost.
      await sendCancelSurvey(validToken, {
        email,
        is_user_deleted: true,
        user_cancel_reason: cancelReason,
        user_liked_features: likedFeatures,
      })
      await deleteAccountReq(validToken)
    },
    onSuccess: () => {
      logger.log('Delete account successful')
      logoutAndClearCache()
    },
    onError: (error) => logger.error(error),
  })
}
