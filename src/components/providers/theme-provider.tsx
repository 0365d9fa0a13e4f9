import { createContext, useContext, useLayoutEffect, useSyncExternalStore, type ReactNode } from 'react'

export type Theme = 'dark' | 'light'

const DARK_QUERY = '(prefers-color-scheme: dark)'
/** Where the current mode is remembered; the desktop preference always wins on read. */
export const THEME_STORAGE_KEY = 'orvantide-color-scheme'

function subscribe(onChange: () => void): () => void {
  if (typeof window.matchMedia !== 'function') return () => {}
  const query = window.matchMedia(DARK_QUERY)
  query.addEventListener('change', onChange)
  return () => query.removeEventListener('change', onChange)
}

function prefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches
}

const ThemeContext = createContext<Theme>('light')

/** Follows the desktop's colour preference live and mirrors it as a class on <html>. */
export function ThemeProvider({ children }: { children: ReactNode }) {
  const theme: Theme = useSyncExternalStore(subscribe, prefersDark, () => false) ? 'dark' : 'light'

  useLayoutEffect(() => {
    const root = document.documentElement
    root.classList.remove(theme === 'dark' ? 'light' : 'dark')
    root.classList.add(theme)
    try {
      localStorage.setItem(THEME_STORAGE_KEY, JSON.stringify(theme === 'dark'))
    } catch {
      // Storage refusing writes only loses the remembered value.
    }
  }, [theme])

  return <ThemeContext.Provider value={theme}>{children}</ThemeContext.Provider>
}

export function useTheme(): Theme {
  return useContext(ThemeContext)
}
