import { delay, http, HttpResponse } from 'msw'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApiException, type ApiExceptionType } from '@/lib/exceptions'
import { get, post, request } from '@/services/api-service'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { api, server } from '@/test/server'

const signedIn = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }

async function failure(promise: Promise<unknown>): Promise<ApiException> {
  const error = await promise.then(
    () => {
      throw new Error('request succeeded')
    },
    (e: unknown) => e,
  )
  expect(error).toBeInstanceOf(ApiException)
  return error as ApiException
}

describe('request: what is sent', () => {
  it('builds the address from the base URL, path and present parameters', async () => {
    let seen: Request | undefined
    server.use(
      http.get(api('/audio/'), ({ request }) => {
        seen = request
        return HttpResponse.json({ ok: true })
      }),
    )

    const data = await get({
      path: '/audio/?sort=new',
      params: { missing: undefined, empty: null, flag: false, on: true, page: 5, half: 0.5, text: 'a b&c' },
    })

    expect(data).toEqual({ ok: true })
    expect(seen!.url).toBe(api('/audio/?sort=new&flag=false&on=true&page=5&half=0.5&text=a+b%26c'))
    expect(seen!.method).toBe('GET')
    expect(seen!.cache).toBe('reload')
    expect(seen!.credentials).toBe('omit')
  })

  it.each([
    { token: undefined, authorization: null },
    { token: '', authorization: null },
    { token: 'abc.def', authorization: 'abc.def' },
  ])('token $token -> Authorization $authorization', async ({ token, authorization }) => {
    let headers: Headers | undefined
    let body: string | undefined
    server.use(
      http.get(api('/user/summary'), async ({ request }) => {
        headers = request.headers
        body = await request.text()
        return new HttpResponse(null, { status: 204 })
      }),
    )

    await get({ path: '/user/summary', token })

    expect(headers!.get('Authorization')).toBe(authorization)
    expect(headers!.has('Authorization')).toBe(authorization !== null)
    // Declared JSON even without a body.
    expect(headers!.get('Content-Type')).toBe('application/json')
    expect(headers!.get('Orvantide-Webapp-Version')).toMatch(/^([0-9a-f]{7}|v0)$/)
    expect(body).toBe('')
  })

  it('sends the payload as JSON', async () => {
    let body: unknown
    server.use(
      http.post(api('/user/login'), async ({ request }) => {
        body = await request.json()
        return HttpResponse.json({})
      }),
    )
    await post({ path: '/user/login', payload: { email: 'a@b.c', password: 'pw' } })
    expect(body).toEqual({ email: 'a@b.c', password: 'pw' })
  })

  it('sends nothing and fails with INVALID_URL when the base URL setting is empty', async () => {
    vi.resetModules()
    vi.stubEnv('APP_BACKEND_URL', '')
    const fetchSpy = vi.spyOn(globalThis, 'fetch')
    const layer = await import('@/services/api-service')
    const { ApiException: FreshApiException } = await import('@/lib/exceptions')

    const error = await layer.post({ path: '/user/login', payload: {} }).catch((e: unknown) => e)

    expect(error).toBeInstanceOf(FreshApiException)
    expect(error).toMatchObject({ type: 'INVALID_URL', message: 'Invalid path "/user/login"', response: undefined })
    expect(fetchSpy).not.toHaveBeenCalled()
  })
})

describe('request: answers', () => {
  beforeEach(() => {
    useUserStore.setState({ user: signedIn })
  })

  const url = api('/things')
  const backendBody = { error_reason: 'Your e-mail is not verified.', error_type: 'unverified', status: 401 }

  it.each<{
    name: string
    answer: () => Response
    type: ApiExceptionType
    message: string
    payload?: object
    logged?: string
    signedOut?: boolean
    shown: string
  }>([
    {
      name: '401 with a backend error body',
      answer: () => HttpResponse.json(backendBody, { status: 401 }),
      type: 'CLIENT_ERROR',
      message: 'Your e-mail is not verified.',
      payload: { error_reason: 'Your e-mail is not verified.', error_type: 'unverified' },
      signedOut: true,
      shown: 'Your e-mail is not verified.',
    },
    {
      name: '401 without a body',
      answer: () => new HttpResponse(null, { status: 401 }),
      type: 'CLIENT_ERROR',
      message: `GET to ${url} failed with status 401`,
      logged: 'Error parsing error response from backend',
      signedOut: true,
      shown: `GET to ${url} failed with status 401`,
    },
    {
      name: '429 with a backend error body',
      answer: () => HttpResponse.json(backendBody, { status: 429 }),
      type: 'TOO_MANY_REQUESTS',
      message: 'Too many requests',
      shown: 'Too many requests. Please try again later.',
    },
    {
      name: '503 with an HTML page',
      answer: () => HttpResponse.html('<html><body>Service Unavailable</body></html>', { status: 503 }),
      type: 'SERVER_ERROR',
      message: `GET to ${url} failed with status 503`,
      logged: 'Error parsing error response from backend',
      shown: `GET to ${url} failed with status 503`,
    },
    {
      name: '400 whose error_reason is a number',
      answer: () => HttpResponse.json({ error_reason: 42, error_type: 'bad' }, { status: 400 }),
      type: 'CLIENT_ERROR',
      message: `GET to ${url} failed with status 400`,
      logged: 'Error response from backend did not match schema',
      shown: `GET to ${url} failed with status 400`,
    },
    {
      name: '500 with a backend error body',
      answer: () => HttpResponse.json(backendBody, { status: 500 }),
      type: 'SERVER_ERROR',
      message: 'Your e-mail is not verified.',
      payload: { error_reason: 'Your e-mail is not verified.', error_type: 'unverified' },
      shown: 'Your e-mail is not verified.',
    },
    {
      name: '200 declared "application/json" with a broken body',
      answer: () => new HttpResponse('{"half":', { headers: { 'Content-Type': 'application/json' } }),
      type: 'INVALID_JSON',
      message: `GET to ${url} returned invalid JSON response`,
      shown: `GET to ${url} returned invalid JSON response`,
    },
    {
      name: 'no answer at all',
      answer: () => HttpResponse.error(),
      type: 'FETCH_ERROR',
      message: `GET to ${url} failed with unknown error: Failed to fetch`,
      shown: `GET to ${url} failed with unknown error: Failed to fetch`,
    },
  ])('$name -> $type', async ({ answer, type, message, payload, logged, signedOut = false, shown }) => {
    const console = captureConsole()
    server.use(http.get(url, answer))

    const error = await failure(get({ path: '/things', token: 'tok-1' }))

    expect(error.type).toBe(type)
    expect(error.message).toBe(message)
    expect(error.backendErrorPayload).toEqual(payload)
    expect(error.response?.status).toEqual(
      type === 'INVALID_JSON' || type === 'FETCH_ERROR' ? undefined : expect.any(Number),
    )
    expect(error.cause !== undefined).toBe(type === 'FETCH_ERROR')
    expect(messages(console.error)).toEqual(logged ? [logged] : [])
    expect(useUserStore.getState().user).toEqual(signedOut ? null : signedIn)
    expect(ApiException.getErrorMessage(error, 'fallback')).toBe(shown)
  })

  it.each([
    {
      name: 'JSON with a character set',
      answer: () => new HttpResponse('{"a":1}', { headers: { 'Content-Type': 'application/json; charset=utf-8' } }),
    },
    { name: '204 No Content', answer: () => new HttpResponse(null, { status: 204 }) },
    { name: 'plain text', answer: () => HttpResponse.text('{"a":1}') },
    { name: 'no content type', answer: () => new HttpResponse('{"a":1}') },
  ])('$name -> no data, no error', async ({ answer }) => {
    server.use(http.get(url, answer))
    await expect(get({ path: '/things' })).resolves.toBeUndefined()
  })
})

describe('request: the error-body validator', () => {
  // The validator arrives on demand with the first error answer; a failed
  // fetch of it must not spoil error mapping for the rest of the session.
  it('loads it again after a failed load, so later error answers are mapped', async () => {
    const console = captureConsole()
    let loads = 0
    vi.resetModules()
    vi.doMock('zod/mini', async (importOriginal) => {
      loads += 1
      if (loads === 1) throw new Error('Failed to fetch dynamically imported module')
      return importOriginal()
    })
    try {
      const layer = await import('@/services/api-service')
      const { ApiException: FreshApiException } = await import('@/lib/exceptions')
      const url = api('/things')
      server.use(
        http.get(url, () => HttpResponse.json({ error_reason: 'Quota reached', error_type: 'quota' }, { status: 403 })),
      )

      const first = await layer.get({ path: '/things' }).catch((e: unknown) => e)
      expect(first).toBeInstanceOf(FreshApiException)
      expect(first).toMatchObject({
        type: 'CLIENT_ERROR',
        message: `GET to ${url} failed with status 403`,
        backendErrorPayload: undefined,
      })
      expect(messages(console.error)).toEqual(['Error loading the error response schema'])

      const second = await layer.get({ path: '/things' }).catch((e: unknown) => e)
      expect(second).toMatchObject({
        type: 'CLIENT_ERROR',
        message: 'Quota reached',
        backendErrorPayload: { error_reason: 'Quota reached', error_type: 'quota' },
      })
      expect(loads).toBe(2)
    } finally {
      vi.doUnmock('zod/mini')
    }
  })
})

describe('request: time-out', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
  })
  afterEach(() => {
    vi.useRealTimers()
  })

  it('fails with TIMEOUT when no answer arrives within 10 s', async () => {
    server.use(
      http.get(api('/slow'), async () => {
        await delay(20_000)
        return HttpResponse.json({})
      }),
    )
    const pending = failure(get({ path: '/slow' }))

    await vi.advanceTimersByTimeAsync(10_000)
    const error = await pending

    expect(error.type).toBe('TIMEOUT')
    expect(error.message).toBe(`GET to ${api('/slow')} failed with timeout error`)
    expect((error.cause as Error).name).toBe('AbortError')
  })

  it('covers the body: headers at 9 s and the body at 11 s fail when the timer fires', async () => {
    server.use(
      http.get(api('/trickle'), async () => {
        await delay(9_000)
        const body = new ReadableStream<Uint8Array>({
          start(controller) {
            setTimeout(() => {
              controller.enqueue(new TextEncoder().encode('{"late":true}'))
              controller.close()
            }, 2_000)
          },
        })
        return new HttpResponse(body, { headers: { 'Content-Type': 'application/json' } })
      }),
    )
    const pending = failure(get({ path: '/trickle' }))

    await vi.advanceTimersByTimeAsync(10_000)
    const error = await pending

    expect(error.type).toBe('INVALID_JSON')
  })

  it('does not fire at all with timeoutMs 0', async () => {
    server.use(
      http.get(api('/slow'), async () => {
        await delay(30_000)
        return HttpResponse.json({ done: true })
      }),
    )
    const pending = request({ path: '/slow', method: 'GET', timeoutMs: 0 })

    await vi.advanceTimersByTimeAsync(30_000)
    await expect(pending).resolves.toEqual({ done: true })
  })
})

describe('ApiException.getErrorMessage', () => {
  it.each([
    { error: new Error('User not logged in'), fallback: 'Error fetching profile', shown: 'Error fetching profile' },
    { error: new Error('User not logged in'), fallback: undefined, shown: 'Unknown error occurred' },
    { error: 'a string', fallback: undefined, shown: 'Unknown error occurred' },
    {
      error: new ApiException({ message: 'GET to x failed with status 500', type: 'SERVER_ERROR' }),
      fallback: 'Error fetching profile',
      shown: 'GET to x failed with status 500',
    },
    {
      error: new ApiException({
        message: 'Too many requests',
        type: 'TOO_MANY_REQUESTS',
        backendErrorPayload: { error_reason: 'Slow down', error_type: 'rate' },
      }),
      fallback: undefined,
      shown: 'Slow down',
    },
  ])('$error with fallback $fallback -> $shown', ({ error, fallback, shown }) => {
    expect(ApiException.getErrorMessage(error, fallback)).toBe(shown)
  })
})
