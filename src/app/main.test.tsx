import { screen, waitFor } from '@testing-library/react'
import { http, HttpResponse } from 'msw'
import { act } from 'react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { captureConsole } from '@/test/console'
import { api, server } from '@/test/server'

const calls: string[] = []

// Each test starts a whole app on the one window history; the previous app
// must be gone or its router would answer the new one's navigations.
const roots = vi.hoisted(() => [] as Array<{ unmount: () => void }>)
vi.mock('react-dom/client', async (importOriginal) => {
  const actual = await importOriginal<typeof import('react-dom/client')>()
  return {
    ...actual,
    createRoot: (...args: Parameters<typeof actual.createRoot>) => {
      const root = actual.createRoot(...args)
      roots.push(root)
      return root
    },
  }
})

vi.mock('@/app/error-reporting', () => ({ startErrorReporting: () => calls.push('error-reporting') }))
vi.mock('@/app/session-analytics', () => ({ startSessionAnalytics: () => calls.push('session-analytics') }))
vi.mock('@/services/analytics-service', () => ({
  trackLogAppOpened: () => {
    // Recorded before anything is rendered into the root element.
    calls.push(`app_opened:${document.getElementById('app')?.childElementCount ?? 'no root'}`)
  },
}))

async function startApp() {
  vi.resetModules()
  await act(() => import('@/app/main'))
}

describe('start-up', () => {
  afterEach(() => {
    act(() => {
      for (const root of roots.splice(0)) root.unmount()
    })
  })

  beforeEach(() => {
    calls.length = 0
    document.body.innerHTML = ''
    window.history.replaceState(null, '', '/')
    captureConsole()
  })

  it('stops with "Root element not found" before the start-up event', async () => {
    await expect(startApp()).rejects.toThrow('Root element not found')
    expect(calls).toEqual(['error-reporting', 'session-analytics'])
  })

  // "/" redirects and unmatched paths fall back to the home page, which
  // sends a signed-out user on to the sign-in page.
  it.each([
    { path: '/', signedIn: false, heading: 'Welcome back', lands: '/login?redirect=%2Fhome' },
    { path: '/files', signedIn: false, heading: 'Welcome back', lands: '/login?redirect=%2Fhome' },
    { path: '/readalong/abc', signedIn: true, heading: 'Uploaded files', lands: '/home' },
    { path: '/', signedIn: true, heading: 'Uploaded files', lands: '/home' },
  ])(
    'from $path, signed in $signedIn: records the start-up event once, then shows $lands',
    async ({ path, signedIn, heading, lands }) => {
      if (signedIn) {
        const user = { email: 'a@b.c', token: 'tok', rssUrl: '', userId: 'u1' }
        localStorage.setItem('user-storage', JSON.stringify({ state: { user }, version: 0 }))
        server.use(
          http.get(api('/user/summary'), () =>
            HttpResponse.json({
              email: 'a@b.c',
              id: 'u1',
              metering: { is_active_subscription: true },
              onboarding: { is_complete: true },
            }),
          ),
          // What the home page reads.
          http.get(api('/user/profile'), () => HttpResponse.json({ data: {} })),
          http.get(api('/audio/'), () => HttpResponse.json({ data: [] })),
          http.get(api('/audio/getProcessingQueue'), () => HttpResponse.json({ processingQueue: [] })),
        )
      }
      window.history.replaceState(null, '', path)
      document.body.innerHTML = '<div id="app"></div>'
      await startApp()

      expect(calls).toEqual(['error-reporting', 'session-analytics', 'app_opened:0'])
      expect(await screen.findByRole('heading', { name: heading })).toBeInTheDocument()
      await waitFor(() => expect(window.location.pathname + window.location.search).toBe(lands))
      expect(document.documentElement.dataset.env).toBe('test')
    },
  )
})
