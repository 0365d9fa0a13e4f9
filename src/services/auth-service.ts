import { useMutation } from '@tanstack/react-query'
import { useLogoutAndClearCache } from '@/hooks/login-logout-hook'
import { logger } from '@/lib/logger'
import {
  deleteAccountReq,
  loginReq,
  postCancelSurveyReq,
  registerReq,
  registerWithStripeSetupIntentReq,
  type LoginDTO,
  type RegisterWithStripeProps,
} from '@/services/api-service'
import { identifyLogUser } from '@/services/analytics-service'
import { useUserToken, validTokenGuard } from '@/services/user-service'
import { useUserStore, type User } from '@/stores/user-store'

export interface Credentials {
  email: string
  password: string
}

export function userFromLogin(answer: LoginDTO): User {
  return { email: answer.email, token: answer.Authorization, rssUrl: answer.podcastURL, userId: answer._id }
}

export function useLoginMutation() {
  return useMutation({
    // Never retried: the cache's default for changes, which also logs the failure.
    mutationFn: ({ email, password }: Credentials) => loginReq(email, password),
    onSuccess: (answer) => {
      logger.log('Login successful')
      useUserStore.getState().login(userFromLogin(answer))
      identifyLogUser({ userId: answer._id, email: answer.email })
    },
    onError: (error) => logger.error(error),
  })
}

function onRegistered(answer: LoginDTO): void {
  logger.log('Registration successful')
  useUserStore.getState().login(userFromLogin(answer))
}

export function useRegisterMutation() {
  return useMutation({
    mutationFn: ({ email, password }: Credentials) => registerReq(email, password),
    onSuccess: onRegistered,
    onError: (error) => logger.error(error),
  })
}

export function useRegisterWithStripeMutation() {
  return useMutation({
    mutationFn: (props: RegisterWithStripeProps) => registerWithStripeSetupIntentReq(props),
    onSuccess: onRegistered,
    onError: (error) => logger.error(error),
  })
}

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
      // The survey rides along; losing it must not stop the deletion.
      postCancelSurveyReq(validToken, {
        email,
        is_user_deleted: true,
        user_cancel_reason: cancelReason,
        user_liked_features: likedFeatures,
      }).catch(() => {})
      await deleteAccountReq(validToken)
    },
    onSuccess: () => {
      logger.log('Delete account successful')
      logoutAndClearCache()
    },
    onError: (error) => logger.error(error),
  })
}
