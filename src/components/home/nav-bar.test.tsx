import { act, screen } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { NavBar } from '@/components/home/nav-bar'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'

const user = { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' }

/** A window whose width the test sets; media queries follow it. */
function fakeWindowWidth(initial: number) {
  let width = initial
  const listeners = new Set<() => void>()
  vi.stubGlobal('matchMedia', (query: string) => {
    const max = Number(/max-width:\s*(\d+)px/.exec(query)?.[1] ?? Infinity)
    return {
      get matches() {
        return width <= max
      },
      media: query,
      addEventListener: (_: string, listener: () => void) => listeners.add(listener),
      removeEventListener: (_: string, listener: () => void) => listeners.delete(listener),
    }
  })
  return (next: number) =>
    act(() => {
      width = next
      listeners.forEach((listener) => listener())
    })
}

const collapsed = () => screen.getByRole('navigation', { name: 'Main' }).dataset.collapsed

beforeEach(() => {
  captureConsole()
  useUserStore.setState({ user })
})

describe('navigation bar', () => {
  it('starts collapsed at 1024 px and expanded above; crossing the width overrides the toggle', async () => {
    const resize = fakeWindowWidth(1024)
    const actions = userEvent.setup()
    await renderLibraryView(<NavBar />)
    expect(collapsed()).toBe('true')
    expect(screen.getByRole('button', { name: 'Upload file' })).toBeInTheDocument()

    await actions.click(screen.getByRole('button', { name: 'Expand navigation' }))
    expect(collapsed()).toBe('false')
    expect(screen.getByText('Homepage')).toBeInTheDocument()
    // No crossing, no change.
    resize(800)
    expect(collapsed()).toBe('false')

    resize(1300)
    expect(collapsed()).toBe('false')
    await actions.click(screen.getByRole('button', { name: 'Collapse navigation' }))
    expect(collapsed()).toBe('true')
    resize(1025)
    expect(collapsed()).toBe('true')
    // Narrowing collapses even a bar expanded by hand; widening expands a bar collapsed by hand.
    await actions.click(screen.getByRole('button', { name: 'Expand navigation' }))
    resize(1024)
    expect(collapsed()).toBe('true')
    resize(1025)
    expect(collapsed()).toBe('false')
  })

  it('expanded, it holds the logo, Homepage, Notes and the drop zone', async () => {
    fakeWindowWidth(1280)
    await renderLibraryView(<NavBar />)
    expect(screen.getByRole('img', { name: 'Orvantide logo' })).toBeInTheDocument()
    expect(screen.getByRole('link', { name: 'Homepage' })).toHaveAttribute('href', '/home')
    expect(screen.getByRole('link', { name: 'Notes' })).toHaveAttribute('href', '/notes')
    expect(screen.queryByRole('link', { name: 'Files' })).toBeNull()
    expect(screen.getByRole('button', { name: 'Upload' })).toHaveTextContent('Upload file')
  })

  it('renders nothing without a signed-in user', async () => {
    fakeWindowWidth(1280)
    useUserStore.setState({ user: null })
    await renderLibraryView(<NavBar />)
    expect(screen.queryByRole('navigation')).toBeNull()
  })
})
