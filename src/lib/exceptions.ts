export const ApiExceptionType = {
  INVALID_URL: 'INVALID_URL',
  INVALID_JSON: 'INVALID_JSON',
  TIMEOUT: 'TIMEOUT',
  FETCH_ERROR: 'FETCH_ERROR',
  CLIENT_ERROR: 'CLIENT_ERROR',
  SERVER_ERROR: 'SERVER_ERROR',
  TOO_MANY_REQUESTS: 'TOO_MANY_REQUESTS',
} as const

export type ApiExceptionType = (typeof ApiExceptionType)[keyof typeof ApiExceptionType]

/** The error body the backend sends with a status of 400 or more. */
export interface BackendErrorPayload {
  error_reason: string
  error_type: string
}

export interface ApiExceptionInit {
  message: string
  type: ApiExceptionType
  response?: Response
  cause?: unknown
  backendErrorPayload?: BackendErrorPayload
}

export const DEFAULT_ERROR_MESSAGE = 'Unknown error occurred'

/** Every failure of a backend request, whatever went wrong. */
export class ApiException extends Error {
  readonly type: ApiExceptionType
  readonly response?: Response
  readonly backendErrorPayload?: BackendErrorPayload

  constructor({ message, type, response, cause, backendErrorPayload }: ApiExceptionInit) {
    super(message, cause === undefined ? undefined : { cause })
    this.name = 'ApiException'
    this.type = type
    this.response = response
    this.backendErrorPayload = backendErrorPayload
  }

  /**
   * The text a view shows for an error: the backend's own reason when it gave
   * one, the request layer's message for other request failures, and the
   * view's fallback for anything else (its message is not meant for users).
   */
  static getErrorMessage(error: unknown, defaultMessage: string = DEFAULT_ERROR_MESSAGE): string {
    if (!(error instanceof ApiException)) return defaultMessage
    if (error.backendErrorPayload) return error.backendErrorPayload.error_reason
    if (error.type === ApiExceptionType.TOO_MANY_REQUESTS) return 'Too many requests. Please try again later.'
    return error.message
  }
}
