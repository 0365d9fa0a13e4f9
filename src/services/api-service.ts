import type * as z from 'zod/mini'
import type {
  AudioConversionDTO,
  AudioItemDTO,
  ChapterDetailsDTO,
  ProcessingQueueItemDTO,
  TagDTO,
} from '@/lib/audio-utils'
import { BACKEND_URL, COMMIT_HASH } from '@/lib/env'
import { ApiException, ApiExceptionType, type BackendErrorPayload } from '@/lib/exceptions'
import { logger } from '@/lib/logger'
import type { PaymentDetailsDTO, SubscriptionSummaryDTO } from '@/lib/subscription-dtos'
import { isError } from '@/lib/utils'
import { readLocalNoteCapture, writeLocalNoteCapture, type NoteCaptureLength } from '@/services/local-note-capture'
import { mockSubscriptionResponses, useMockSubStore } from '@/services/mock-api-responses'
import { useFeatureFlagStore } from '@/stores/feature-flag-store'
import { useUserStore } from '@/stores/user-store'

// ---------------------------------------------------------------------------
// Request layer
// ---------------------------------------------------------------------------

export const BASE_URL = BACKEND_URL

/** Sent with every request so the backend knows which interface build calls it. */
export const WEBAPP_VERSION = COMMIT_HASH ?? 'v0'
export const WEBAPP_VERSION_HEADER = 'Orvantide-Webapp-Version'

export const DEFAULT_TIMEOUT_MS = 10_000

export type HttpMethod = 'GET' | 'POST' | 'PUT' | 'DELETE' | 'PATCH'

export type QueryParamValue = string | number | boolean | undefined | null

export interface RequestProps {
  path: string
  method: HttpMethod
  token?: string
  payload?: unknown
  params?: Record<string, QueryParamValue>
  /** 0 disables the time-out. */
  timeoutMs?: number
}

// The schema library loads with the first error answer, not at start.
let backendErrorSchema:
  Promise<z.ZodMiniObject<{ error_reason: z.ZodMiniString; error_type: z.ZodMiniString }>> | undefined

function getBackendErrorSchema() {
  backendErrorSchema ??= import('zod/mini').then(
    (zod) => zod.object({ error_reason: zod.string(), error_type: zod.string() }),
    (error: unknown) => {
      // A failed fetch of the chunk is not kept: the next error answer tries again.
      backendErrorSchema = undefined
      throw error
    },
  )
  return backendErrorSchema
}

function resolveUrl(path: string, params: RequestProps['params']): URL {
  let url: URL
  try {
    url = new URL(path, BASE_URL)
  } catch {
    throw new ApiException({ message: `Invalid path "${path}"`, type: ApiExceptionType.INVALID_URL })
  }
  for (const [name, value] of Object.entries(params ?? {})) {
    if (value === undefined || value === null) continue
    url.searchParams.append(name, String(value))
  }
  return url
}

function untilAborted(signal: AbortSignal): Promise<never> {
  return new Promise((_, reject) => {
    if (signal.aborted) reject(signal.reason)
    signal.addEventListener('abort', () => reject(signal.reason), { once: true })
  })
}

/**
 * Reads and parses the body, giving up when the request's signal aborts. Not
 * every HTTP client stops a body that is still arriving when its signal
 * fires, so the time-out is enforced here as well.
 */
async function readJson(response: Response, signal: AbortSignal): Promise<unknown> {
  const text = await Promise.race([response.text(), untilAborted(signal)])
  return JSON.parse(text)
}

async function errorFromResponse(
  response: Response,
  method: HttpMethod,
  url: string,
  signal: AbortSignal,
): Promise<ApiException> {
  const type = response.status >= 500 ? ApiExceptionType.SERVER_ERROR : ApiExceptionType.CLIENT_ERROR

  let body: unknown
  try {
    // Read as JSON whatever the content type says: proxies mislabel error pages.
    body = await readJson(response, signal)
  } catch (error) {
    logger.error('Error parsing error response from backend', error)
    return new ApiException({ message: `${method} to ${url} failed with status ${response.status}`, type, response })
  }

  let schema: Awaited<ReturnType<typeof getBackendErrorSchema>>
  try {
    schema = await getBackendErrorSchema()
  } catch (error) {
    logger.error('Error loading the error response schema', error)
    return new ApiException({ message: `${method} to ${url} failed with status ${response.status}`, type, response })
  }
  const parsed = schema.safeParse(body)
  if (!parsed.success) {
    logger.error('Error response from backend did not match schema', parsed.error.issues)
    return new ApiException({ message: `${method} to ${url} failed with status ${response.status}`, type, response })
  }
  const backendErrorPayload: BackendErrorPayload = {
    error_reason: parsed.data.error_reason,
    error_type: parsed.data.error_type,
  }
  return new ApiException({ message: backendErrorPayload.error_reason, type, response, backendErrorPayload })
}

/**
 * Sends one request to the backend and returns its parsed JSON answer, or
 * undefined when the answer is not declared as exactly "application/json".
 * Every failure is an ApiException. Nothing is cached or retried here.
 */
export async function request<T = unknown>({
  path,
  method,
  token,
  payload,
  params,
  timeoutMs = DEFAULT_TIMEOUT_MS,
}: RequestProps): Promise<T | undefined> {
  const url = resolveUrl(path, params).toString()

  const headers: Record<string, string> = {
    'Content-Type': 'application/json',
    [WEBAPP_VERSION_HEADER]: WEBAPP_VERSION,
  }
  // The backend takes the bare token, no "Bearer".
  if (token) headers.Authorization = token

  const controller = new AbortController()
  // The timer covers reading the body too, so it is only cleared once the
  // exchange is over.
  const timer = timeoutMs !== 0 ? setTimeout(() => controller.abort(), timeoutMs) : undefined

  try {
    let response: Response
    try {
      response = await fetch(url, {
        method,
        headers,
        body: payload === undefined ? undefined : JSON.stringify(payload),
        cache: 'reload',
        credentials: 'omit',
        signal: controller.signal,
      })
    } catch (error) {
      if (isError(error) && error.name === 'AbortError') {
        throw new ApiException({
          message: `${method} to ${url} failed with timeout error`,
          type: ApiExceptionType.TIMEOUT,
          cause: error,
        })
      }
      const detail = isError(error) ? error.message : String(error)
      throw new ApiException({
        message: `${method} to ${url} failed with unknown error: ${detail}`,
        type: ApiExceptionType.FETCH_ERROR,
        cause: error,
      })
    }

    if (response.status >= 400) {
      // The token is no longer accepted: sign out before anyone sees the error.
      if (response.status === 401) useUserStore.getState().logout()
      if (response.status === 429) {
        throw new ApiException({ message: 'Too many requests', type: ApiExceptionType.TOO_MANY_REQUESTS, response })
      }
      throw await errorFromResponse(response, method, url, controller.signal)
    }

    // Exact comparison on purpose: the backend labels its JSON with no parameters.
    if (response.headers.get('Content-Type') !== 'application/json') return undefined
    try {
      return (await readJson(response, controller.signal)) as T
    } catch {
      throw new ApiException({
        message: `${method} to ${url} returned invalid JSON response`,
        type: ApiExceptionType.INVALID_JSON,
      })
    }
  } finally {
    clearTimeout(timer)
  }
}

type ShorthandProps = Omit<RequestProps, 'method'>

export function get<T = unknown>(props: Omit<ShorthandProps, 'payload'>): Promise<T | undefined> {
  return request<T>({ ...props, method: 'GET' })
}

export function post<T = unknown>(props: ShorthandProps): Promise<T | undefined> {
  return request<T>({ ...props, method: 'POST' })
}

export function deleteReq<T = unknown>(props: ShorthandProps): Promise<T | undefined> {
  return request<T>({ ...props, method: 'DELETE' })
}

export function patch<T = unknown>(props: ShorthandProps): Promise<T | undefined> {
  return request<T>({ ...props, method: 'PATCH' })
}

// ---------------------------------------------------------------------------
// Session
// ---------------------------------------------------------------------------

/** Answer of sign-in and of both registrations. */
export interface LoginDTO {
  Authorization: string
  _id: string
  email: string
  podcastURL: string
  remainingCredits: number
  spotifyURL: string
  status: string
}

export async function loginReq(email: string, password: string): Promise<LoginDTO> {
  return (await post<LoginDTO>({ path: '/user/login', payload: { email, password } })) as LoginDTO
}

export async function registerReq(email: string, password: string): Promise<LoginDTO> {
  return (await post<LoginDTO>({ path: '/user/register', payload: { email, password } })) as LoginDTO
}

export interface RegisterWithStripeProps {
  email: string
  password: string
  stripeSetupIntentId: string
  growsurfReferrerId?: string
  utmParams?: Record<string, string>
}

export async function registerWithStripeSetupIntentReq({
  email,
  password,
  stripeSetupIntentId,
  growsurfReferrerId,
  utmParams,
}: RegisterWithStripeProps): Promise<LoginDTO> {
  // Named members win over campaign parameters of the same name; an absent
  // referrer is left out of the JSON.
  const payload = { ...utmParams, email, password, stripeSetupIntentId, growsurfReferrerId }
  return (await post<LoginDTO>({ path: '/user/registerWithStripeSetupIntent', payload })) as LoginDTO
}

export async function deleteAccountReq(token: string): Promise<void> {
  await post({ path: '/user/deleteUser', token })
}

// ---------------------------------------------------------------------------
// Profile, preferences, summary
// ---------------------------------------------------------------------------

export interface UserProfileDTO {
  first_name?: string
  last_name?: string
  /** ISO calendar date, YYYY-MM-DD. */
  dob?: string
}

export interface UserProfileResponse {
  data: UserProfileDTO
}

export type OrvantideVoice = 'AMY' | 'DAN' | 'LIV' | 'SCARLETT' | 'WILL'

export interface UserPreferencesDTO {
  voice?: OrvantideVoice
  audio_note_capture?: NoteCaptureLength
}

export interface UserSummaryDTO {
  email: string
  id: string
  metering: { is_active_subscription: boolean }
  onboarding: { is_complete: boolean }
}

export async function getUserProfileReq(token: string): Promise<UserProfileResponse> {
  return (await get<UserProfileResponse>({ path: '/user/profile', token })) as UserProfileResponse
}

export async function patchUserProfileReq(token: string, updates: UserProfileDTO): Promise<unknown> {
  return patch({ path: '/user/profile', token, payload: { updates } })
}

export async function getUserPreferencesReq(token: string): Promise<UserPreferencesDTO> {
  const answer = (await get<UserPreferencesDTO>({ path: '/user/preferences', token })) as UserPreferencesDTO
  return {
    ...answer,
    audio_note_capture: answer.audio_note_capture ?? readLocalNoteCapture() ?? 'sentence',
  }
}

export async function updateUserPreferencesReq(token: string, updates: UserPreferencesDTO): Promise<unknown> {
  // Written before sending, so the choice holds even if the backend drops it.
  if (updates.audio_note_capture !== undefined) writeLocalNoteCapture(updates.audio_note_capture)
  return post({ path: '/user/preferences', token, payload: { updates } })
}

export async function getUserSummaryReq(token: string): Promise<UserSummaryDTO> {
  return (await get<UserSummaryDTO>({ path: '/user/summary', token })) as UserSummaryDTO
}

// ---------------------------------------------------------------------------
// Subscriptions and payments
// ---------------------------------------------------------------------------

export type {
  PaymentDetailsDTO,
  RevenueCatSubscriptionDTO,
  StripeSubscriptionDTO,
  SubscriptionSummaryDTO,
} from '@/lib/subscription-dtos'

export interface CancelSurveyDTO {
  email: string
  is_user_deleted: boolean
  user_cancel_reason: string
  user_liked_features: string
}

/** Stripe's list object of a customer's payment methods; no view reads its items. */
export interface StripePaymentMethodList {
  object: 'list'
  data: unknown[]
  has_more: boolean
  url: string
}

export const MOCK_SUBSCRIPTION_DELAY_MS = 100

export async function getSubscriptionsReq(token: string): Promise<SubscriptionSummaryDTO> {
  const { chosenMock } = useMockSubStore.getState()
  if (useFeatureFlagStore.getState().flags.MOCK_SUBSCRIPTION_ENDPOINT && chosenMock !== 'mock_disabled') {
    await new Promise((resolve) => setTimeout(resolve, MOCK_SUBSCRIPTION_DELAY_MS))
    return mockSubscriptionResponses[chosenMock]
  }
  return (await get<SubscriptionSummaryDTO>({ path: '/payment/subscriptions', token })) as SubscriptionSummaryDTO
}

export async function getPaymentDetailsReq(token: string): Promise<PaymentDetailsDTO> {
  return (await get<PaymentDetailsDTO>({ path: '/money/getPaymentDetails', token })) as PaymentDetailsDTO
}

export async function cancelStripeSubscriptionReq(token: string): Promise<void> {
  await post({ path: '/stripe/cancel-subscription', token })
}

export async function postCancelSurveyReq(token: string, survey: CancelSurveyDTO): Promise<void> {
  await post({ path: '/user/post-cancel-survey', token, payload: { data: survey } })
}

export async function modifyStripeSubscriptionReq(token: string, stripePriceId: string): Promise<void> {
  await post({ path: '/stripe/modify-subscription', token, payload: { stripe_price_id: stripePriceId } })
}

export async function getStripeCustomerPaymentMethods(token: string): Promise<StripePaymentMethodList> {
  const answer = await post<{ data: StripePaymentMethodList }>({ path: '/stripe/get-customer-payment-methods', token })
  return (answer as { data: StripePaymentMethodList }).data
}

// ---------------------------------------------------------------------------
// Audio library
// ---------------------------------------------------------------------------

export type {
  AudioConversionDTO,
  AudioItemDTO,
  ChapterDTO,
  ChapterDetailsDTO,
  ChapterImageDTO,
  ChaptersDTO,
  ProcessingItemStatus,
  ProcessingQueueItemDTO,
  TagDTO,
} from '@/lib/audio-utils'

export interface ListAudioItemsResponse {
  data: AudioItemDTO[]
}

export interface AudioItemResponse {
  data: AudioItemDTO
}

export interface ProcessingQueueResponse {
  processingQueue: ProcessingQueueItemDTO[]
}

// An answer that is not labelled JSON arrives as undefined; the views show
// their own fallback for this plain error.
export function required<T>(answer: T | undefined, method: HttpMethod, path: string): T {
  if (answer === undefined || answer === null) throw new Error(`${method} ${path} returned no data`)
  return answer
}

function isNotFound(error: unknown): boolean {
  return error instanceof ApiException && error.type === ApiExceptionType.CLIENT_ERROR && error.response?.status === 404
}

export async function listAudioItemsReq(token: string): Promise<ListAudioItemsResponse> {
  try {
    // The trailing slash is part of the backend's path.
    return required(await get<ListAudioItemsResponse>({ path: '/audio/', token }), 'GET', '/audio/')
  } catch (error) {
    if (!isNotFound(error)) throw error
    // The backend answers 404 when the account behind the token is gone.
    logger.warn('GET /audio/ returned 404, logging out user')
    useUserStore.getState().logout()
    return { data: [] }
  }
}

export async function getAudioItemReq(token: string, audioId: string): Promise<AudioItemDTO> {
  const path = `/audio/${audioId}`
  return required(await get<AudioItemResponse>({ path, token }), 'GET', path).data
}

export interface UpdateAudioItemProps {
  tags?: TagDTO[]
  title?: string
}

export async function updateAudioItemReq(
  token: string,
  audioId: string,
  { tags, title }: UpdateAudioItemProps,
): Promise<AudioItemResponse | undefined> {
  const payload: UpdateAudioItemProps = {}
  // An empty list is sent: it clears the tags. An empty title is not.
  if (tags !== undefined) payload.tags = tags
  if (typeof title === 'string' && title !== '') payload.title = title
  return patch<AudioItemResponse>({ path: `/audio/${audioId}`, token, payload })
}

export async function deleteAudioItemReq(token: string, audioId: string): Promise<AudioItemResponse | undefined> {
  return post<AudioItemResponse>({ path: '/audio/deleteAudioItem', token, payload: { audioConversionId: audioId } })
}

export async function getChapterDetailsReq(
  token: string,
  audioId: string,
  chapterId: string,
): Promise<ChapterDetailsDTO> {
  const path = `/audio/${audioId}/chapter/${chapterId}`
  return required(await get<{ chapter_detail: ChapterDetailsDTO }>({ path, token }), 'GET', path).chapter_detail
}

export async function getProcessingQueueReq(token: string): Promise<ProcessingQueueResponse> {
  const path = '/audio/getProcessingQueue'
  return required(await get<ProcessingQueueResponse>({ path, token }), 'GET', path)
}

export async function convertUrlAudioReq(url: string, token: string): Promise<AudioConversionDTO> {
  const path = '/audio/convert-url'
  return required(await post<{ audioConversion: AudioConversionDTO }>({ path, token, payload: { url } }), 'POST', path)
    .audioConversion
}

// ---------------------------------------------------------------------------
// File uploads
// ---------------------------------------------------------------------------

export interface PdfUploadUrlDTO {
  signed_upload_url: string
  fields: Record<string, string>
}

export async function createPdfUploadUrlReq(filename: string, token: string): Promise<PdfUploadUrlDTO> {
  const path = '/pdf/get-upload-url'
  return required(await post<PdfUploadUrlDTO>({ path, token, payload: { filename } }), 'POST', path)
}
