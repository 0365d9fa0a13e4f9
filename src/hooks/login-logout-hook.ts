import { useQueryClient } from '@tanstack/react-query'
import { useNavigate, useRouter, useSearch } from '@tanstack/react-router'
import { useSetAtom } from 'jotai'
import { useCallback } from 'react'
import { useForm, type FieldErrors, type Resolver } from 'react-hook-form'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import { logger } from '@/lib/logger'
import { sessionConversionHistoryAtom } from '@/services/audio-service'
import { useLoginMutation } from '@/services/auth-service'
import { useAudioStore } from '@/stores/audio-store'
import { hideExtensionTipAtom } from '@/stores/extension-tip-atom'
import { useUserStore } from '@/stores/user-store'

// Spelled out: the validator's own default wording changes between versions.
export const TOO_SHORT_MESSAGE = 'String must contain at least 1 character(s)'
export const TOO_LONG_MESSAGE = 'String must contain at most 80 character(s)'
export const LOGIN_FAILED_MESSAGE = 'Login failed, please try again.'

export interface LoginFormValues {
  email: string
  password: string
}

/** What is wrong with one credential: text of 1 to 80 characters (UTF-16 units, as the validator counted). */
function credentialError(value: unknown): { type: string; message: string } | undefined {
  if (typeof value !== 'string' || value.length < 1) return { type: 'too_small', message: TOO_SHORT_MESSAGE }
  if (value.length > 80) return { type: 'too_big', message: TOO_LONG_MESSAGE }
  return undefined
}

// Checked by hand, so that the schema library stays off the way to the
// sign-in page. No check of the address's form: the backend decides what an
// account is.
export const loginFormResolver: Resolver<LoginFormValues> = (values) => {
  const errors: FieldErrors<LoginFormValues> = {}
  for (const name of ['email', 'password'] as const) {
    const error = credentialError(values[name])
    if (error) errors[name] = error
  }
  return Object.keys(errors).length > 0 ? { values: {}, errors } : { values, errors: {} }
}

/** The sign-in form, its submit handler and the sign-in request behind it. */
export function useLoginAndNavigate() {
  const form = useForm<LoginFormValues>({
    resolver: loginFormResolver,
    defaultValues: { email: '', password: '' },
    mode: 'onSubmit',
    reValidateMode: 'onChange',
  })
  const loginMutation = useLoginMutation()
  const navigate = useNavigate()
  const router = useRouter()
  // Also used by the extension popup, whose route has no search of its own.
  const search: { redirect?: unknown } = useSearch({ strict: false })
  const redirectTo = typeof search.redirect === 'string' ? search.redirect : undefined

  const submit = async (values: LoginFormValues) => {
    form.clearErrors('root')
    try {
      await loginMutation.mutateAsync(values)
    } catch {
      logger.warn('Login request failed')
      form.setError('root', { message: LOGIN_FAILED_MESSAGE })
      return
    }
    logger.log(`Login successful, navigating to ${redirectTo ?? '/'}`)
    if (redirectTo) router.history.push(redirectTo)
    else await navigate({ to: '/' })
  }

  return { form, onSubmit: form.handleSubmit(submit), loginMutation }
}

/**
 * The full sign-out: nothing of the user stays loaded, stored or cached. The
 * audio preferences, the note-capture copy and the analytics identity stay.
 */
export function useLogoutAndClearCache(): () => void {
  const { releaseAudio } = useAudioLoad()
  const setConversionHistory = useSetAtom(sessionConversionHistoryAtom)
  const setHideExtensionTip = useSetAtom(hideExtensionTipAtom)
  const queryClient = useQueryClient()

  return useCallback(() => {
    releaseAudio()
    useUserStore.getState().logout()
    setConversionHistory([])
    setHideExtensionTip(false)
    useAudioStore.getState().setAudioItem(null)
    queryClient.clear()
    void queryClient.resetQueries()
  }, [releaseAudio, setConversionHistory, setHideExtensionTip, queryClient])
}
