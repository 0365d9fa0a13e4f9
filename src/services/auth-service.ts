import { useMutation } from '@tanstack/react-query'
import { logger } from '@/lib/logger'
import {
  loginReq,
  registerReq,
  registerWithStripeSetupIntentReq,
  type LoginDTO,
  type RegisterWithStripeProps,
} from '@/services/api-service'
import { identifyLogUser } from '@/services/analytics-service'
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
