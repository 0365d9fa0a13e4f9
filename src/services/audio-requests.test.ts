import { http, HttpResponse } from 'msw'
import { describe, expect, it } from 'vitest'
import { ApiException } from '@/lib/exceptions'
import {
  convertUrlAudioReq,
  deleteAudioItemReq,
  getProcessingQueueReq,
  listAudioItemsReq,
  updateAudioItemReq,
} from '@/services/api-service'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { api, server } from '@/test/server'

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }

describe('library list', () => {
  it('turns a 404 into a sign-out and an empty list', async () => {
    const console = captureConsole()
    useUserStore.setState({ user })
    server.use(
      http.get(api('/audio/'), () => HttpResponse.json({ error_reason: 'gone', error_type: 'x' }, { status: 404 })),
    )
    await expect(listAudioItemsReq('tok-1')).resolves.toEqual({ data: [] })
    expect(messages(console.warn)).toContain('GET /audio/ returned 404, logging out user')
    expect(useUserStore.getState().user).toBeNull()
  })

  it('passes every other failure on and keeps the user', async () => {
    captureConsole()
    useUserStore.setState({ user })
    server.use(
      http.get(api('/audio/'), () => HttpResponse.json({ error_reason: 'down', error_type: 'x' }, { status: 503 })),
    )
    const error = await listAudioItemsReq('tok-1').catch((e: unknown) => e)
    expect(error).toBeInstanceOf(ApiException)
    expect((error as ApiException).message).toBe('down')
    expect(useUserStore.getState().user).toEqual(user)
  })

  it('keeps the trailing slash and sends the bare token', async () => {
    let seen: Request | undefined
    server.use(
      http.get(api('/audio/'), ({ request }) => {
        seen = request
        return HttpResponse.json({ data: [] })
      }),
    )
    await listAudioItemsReq('tok-1')
    expect(new URL(seen!.url).pathname).toBe('/audio/')
    expect(seen!.headers.get('Authorization')).toBe('tok-1')
  })
})

describe('an answer not labelled JSON', () => {
  it.each([
    ['list', () => listAudioItemsReq('t'), http.get(api('/audio/'), () => HttpResponse.text('ok'))],
    [
      'queue',
      () => getProcessingQueueReq('t'),
      http.get(api('/audio/getProcessingQueue'), () => HttpResponse.text('ok')),
    ],
    [
      'conversion',
      () => convertUrlAudioReq('https://a.test', 't'),
      http.post(api('/audio/convert-url'), () => HttpResponse.text('ok')),
    ],
  ])('fails the %s with a plain error', async (_name, call, handler) => {
    server.use(handler)
    const error = await call().catch((e: unknown) => e)
    expect(error).toBeInstanceOf(Error)
    expect(error).not.toBeInstanceOf(ApiException)
  })
})

describe('changes to an item', () => {
  it.each([
    ['tags only', { tags: [{ label: 'a', color: '#000000' }] }, { tags: [{ label: 'a', color: '#000000' }] }],
    ['an empty tag list is sent', { tags: [] }, { tags: [] }],
    ['a title', { title: 'New' }, { title: 'New' }],
    ['an empty title is left out', { title: '' }, {}],
  ])('%s', async (_name, change, body) => {
    let sent: unknown
    server.use(
      http.patch(api('/audio/item-1'), async ({ request }) => {
        sent = await request.json()
        return HttpResponse.json({ data: {} })
      }),
    )
    await updateAudioItemReq('t', 'item-1', change)
    expect(sent).toEqual(body)
  })

  it('deletes by posting the id', async () => {
    let sent: unknown
    server.use(
      http.post(api('/audio/deleteAudioItem'), async ({ request }) => {
        sent = await request.json()
        return HttpResponse.json({ data: {} })
      }),
    )
    await deleteAudioItemReq('t', 'item-1')
    expect(sent).toEqual({ audioConversionId: 'item-1' })
  })
})
