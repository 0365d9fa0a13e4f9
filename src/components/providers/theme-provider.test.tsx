import { act, render } from '@testing-library/react'
import { afterEach, describe, expect, it } from 'vitest'
import { THEME_STORAGE_KEY, ThemeProvider } from '@/components/providers/theme-provider'

// A desktop colour preference that can be switched while the page runs.
function fakeColorScheme(dark: boolean) {
  let matches = dark
  const listeners = new Set<() => void>()
  Object.defineProperty(window, 'matchMedia', {
    configurable: true,
    value: (media: string) => ({
      media,
      get matches() {
        return media === '(prefers-color-scheme: dark)' && matches
      },
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    }),
  })
  return {
    switchTo(next: boolean) {
      matches = next
      act(() => listeners.forEach((listener) => listener()))
    },
    listenerCount: () => listeners.size,
  }
}

const rootClasses = () => [...document.documentElement.classList].filter((c) => c === 'dark' || c === 'light')

describe('ThemeProvider', () => {
  afterEach(() => {
    Reflect.deleteProperty(window, 'matchMedia')
    document.documentElement.className = ''
  })

  it('follows a live change of the desktop preference without a reload', () => {
    const scheme = fakeColorScheme(false)
    document.documentElement.classList.add('dark') // left over from an earlier run
    const { unmount } = render(<ThemeProvider>page</ThemeProvider>)

    expect(rootClasses()).toEqual(['light'])
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('false')

    scheme.switchTo(true)
    expect(rootClasses()).toEqual(['dark'])
    expect(localStorage.getItem(THEME_STORAGE_KEY)).toBe('true')

    scheme.switchTo(false)
    expect(rootClasses()).toEqual(['light'])

    unmount()
    expect(scheme.listenerCount()).toBe(0)
  })

  it('starts dark when the desktop already prefers dark', () => {
    fakeColorScheme(true)
    render(<ThemeProvider>page</ThemeProvider>)
    expect(rootClasses()).toEqual(['dark'])
  })
})
