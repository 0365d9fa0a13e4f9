import { queryOptions, useMutation, useQuery, useQueryClient } from '@tanstack/react-query'
import { logger } from '@/lib/logger'
import {
  getUserPreferencesReq,
  getUserProfileReq,
  getUserSummaryReq,
  patchUserProfileReq,
  updateUserPreferencesReq,
  type UserPreferencesDTO,
  type UserProfileDTO,
  type UserProfileResponse,
} from '@/services/api-service'
import { useUserStore } from '@/stores/user-store'

/** The signed-in user's token; views re-render when the user changes. */
export function useUserToken(): { token: string | undefined; isAuthorized: boolean } {
  const token = useUserStore((state) => state.user?.token)
  return { token, isAuthorized: Boolean(token) }
}

/** Returns the token or raises "User not logged in" when there is none. */
export function validTokenGuard(token: string | undefined | null): string {
  if (!token) throw new Error('User not logged in')
  return token
}

// Account data changes rarely; an hour keeps pages from refetching on every visit.
export const ACCOUNT_STALE_TIME_MS = 60 * 60 * 1000

// Key heads are written out: function names do not survive minification.
export const USER_PROFILE_KEY = 'getUserProfileReq'
export const USER_PREFERENCES_KEY = 'getUserPreferencesReq'
export const USER_SUMMARY_KEY = 'getUserSummaryReq'

export function userProfileQueryOptions(token: string | undefined) {
  return queryOptions({
    queryKey: [USER_PROFILE_KEY, token],
    queryFn: () => getUserProfileReq(validTokenGuard(token)),
    staleTime: ACCOUNT_STALE_TIME_MS,
  })
}

export function userPreferencesQueryOptions(token: string | undefined) {
  return queryOptions({
    queryKey: [USER_PREFERENCES_KEY, token],
    queryFn: () => getUserPreferencesReq(validTokenGuard(token)),
    staleTime: ACCOUNT_STALE_TIME_MS,
  })
}

export function userSummaryQueryOptions(token: string | undefined) {
  return queryOptions({
    queryKey: [USER_SUMMARY_KEY, token],
    queryFn: () => getUserSummaryReq(validTokenGuard(token)),
    staleTime: ACCOUNT_STALE_TIME_MS,
  })
}

export function useUserProfileQuery() {
  const { token } = useUserToken()
  return useQuery(userProfileQueryOptions(token))
}

/** `enabled` false holds the fetch back until a caller needs the answer. */
export function useUserPreferencesQuery({ enabled = true }: { enabled?: boolean } = {}) {
  const { token } = useUserToken()
  return useQuery({ ...userPreferencesQueryOptions(token), enabled })
}

export function useUserSummaryQuery() {
  const { token } = useUserToken()
  return useQuery(userSummaryQueryOptions(token))
}

/** True only when the summary at hand explicitly says the subscription is not active. */
export function useIsInvalidSubscription(): boolean {
  const { data } = useUserSummaryQuery()
  return data?.metering?.is_active_subscription === false
}

export const PRODUCT_NAME = 'Orvantide'

function firstTwo(text: string): string {
  // By code point, so a name starting with an emoji is not cut in half.
  return Array.from(text).slice(0, 2).join('').toUpperCase()
}

/** The avatar's two letters: from the full name, else the e-mail address, else the product name. */
export function avatarLetters(fullName: string | undefined, email: string | undefined): string {
  return firstTwo(fullName || email || PRODUCT_NAME)
}

export interface NameAndEmail {
  email: string | undefined
  firstName: string | undefined
  lastName: string | undefined
  fullName: string | undefined
  letters: string
}

export function useNameAndEmail(): NameAndEmail {
  const email = useUserStore((state) => state.user?.email)
  const { data } = useUserProfileQuery()
  const firstName = data?.data?.first_name
  const lastName = data?.data?.last_name
  const fullName = `${firstName ?? ''} ${lastName ?? ''}`.trim() || undefined
  return { email, firstName, lastName, fullName, letters: avatarLetters(fullName, email) }
}

export function usePatchUserProfileMutation() {
  const { token } = useUserToken()
  const queryClient = useQueryClient()
  return useMutation({
    mutationFn: (changes: UserProfileDTO) => patchUserProfileReq(validTokenGuard(token), changes),
    onSuccess: async (_answer, changes) => {
      queryClient.setQueriesData<UserProfileResponse>({ queryKey: [USER_PROFILE_KEY] }, (old) =>
        old ? { ...old, data: { ...old.data, ...changes } } : old,
      )
      await queryClient.invalidateQueries({ queryKey: [USER_PROFILE_KEY] })
    },
    onError: (error) => logger.error(error),
  })
}

export function useUpdateUserPreferencesMutation() {
  const { token } = useUserToken()
  const queryClient = useQueryClient()
  return useMutation({
    mutationFn: (changes: UserPreferencesDTO) => updateUserPreferencesReq(validTokenGuard(token), changes),
    onSuccess: async (_answer, changes) => {
      logger.log('Successfully updated user preferences', changes)
      queryClient.setQueriesData<UserPreferencesDTO>({ queryKey: [USER_PREFERENCES_KEY] }, (old) =>
        old ? { ...old, ...changes } : old,
      )
      await queryClient.invalidateQueries({ queryKey: [USER_PREFERENCES_KEY] })
    },
    onError: (error) => logger.error(error),
  })
}
