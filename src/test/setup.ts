import '@testing-library/jest-dom/vitest'
import { cleanup, configure } from '@testing-library/react'
import { afterAll, afterEach, beforeAll } from 'vitest'
import { server } from '@/test/server'

// findBy…/waitFor give up after 1 s by default; a loaded machine can take longer than that
// to render a whole page, and a wait only lasts as long as its condition is false.
configure({ asyncUtilTimeout: 5000 })

// Any request a test did not expect fails the test instead of reaching the network.
beforeAll(() => server.listen({ onUnhandledRequest: 'error' }))
afterAll(() => server.close())

afterEach(() => {
  cleanup()
  server.resetHandlers()
  localStorage.clear()
})

// jsdom has no scrolling; the router's scroll restoration calls it on every navigation.
window.scrollTo = () => {}

// jsdom has no layout observers; Radix sliders and popovers measure with this one.
window.ResizeObserver ??= class {
  observe() {}
  unobserve() {}
  disconnect() {}
}
