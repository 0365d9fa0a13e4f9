import { screen } from '@testing-library/react'
import { act } from 'react'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { captureConsole } from '@/test/console'

const calls: string[] = []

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

  // "/" redirects and unmatched paths fall back to the home page.
  it.each(['/', '/files', '/readalong/abc'])('from %s: records the start-up event once, then shows /home', async (path) => {
    window.history.replaceState(null, '', path)
    document.body.innerHTML = '<div id="app"></div>'
    await startApp()

    expect(calls).toEqual(['error-reporting', 'session-analytics', 'app_opened:0'])
    expect(await screen.findByRole('heading', { name: 'Home' })).toBeInTheDocument()
    expect(window.location.pathname).toBe('/home')
    expect(document.documentElement.dataset.env).toBe('test')
  })
})
