import { afterEach, describe, expect, it, vi } from 'vitest'
import { DESKTOP_SHELL_BRIDGE } from '@/lib/platform'
import { cn, isError } from '@/lib/utils'

describe('cn', () => {
  it.each([
    [['p-2', 'p-4'], 'p-4'],
    [['px-2 py-1', 'p-3'], 'p-3'],
    [['text-sm text-muted-foreground', 'text-lg'], 'text-muted-foreground text-lg'],
    [['bg-primary', { 'bg-destructive': true, hidden: false }], 'bg-destructive'],
    [['a', ['b', ['c']], undefined, null, false, '', 'd'], 'a b c d'],
  ])('%j -> %s', (inputs, expected) => {
    expect(cn(...inputs)).toBe(expected)
  })
})

describe('isError', () => {
  class ApiLikeError extends Error {}

  it.each([
    [new Error('x'), true],
    [new TypeError('x'), true],
    [new ApiLikeError('x'), true],
    [{ name: 'Error', message: 'x' }, false],
    ['x', false],
    [null, false],
    [undefined, false],
  ])('%o -> %s', (value, expected) => {
    expect(isError(value)).toBe(expected)
  })
})

describe('envString', () => {
  afterEach(() => {
    Reflect.deleteProperty(window, DESKTOP_SHELL_BRIDGE)
  })

  // The constants are fixed when the module loads, so each case loads it afresh.
  it.each([
    { bridge: false, extension: undefined, env: 'production', desktop: false },
    { bridge: true, extension: undefined, env: 'production-desktop', desktop: true },
    { bridge: false, extension: 'true', env: 'production-chrome-extension', desktop: false },
    { bridge: true, extension: 'yes', env: 'production-desktop', desktop: true },
  ])('bridge=$bridge extension=$extension -> $env', async ({ bridge, extension, env, desktop }) => {
    vi.resetModules()
    vi.stubEnv('MODE', 'production')
    vi.stubEnv('APP_DESKTOP_SHELL_SUFFIX', '-desktop')
    vi.stubEnv('APP_CHROME_EXTENSION', extension)
    if (bridge) Object.defineProperty(window, DESKTOP_SHELL_BRIDGE, { value: {}, configurable: true })

    const platform = await import('@/lib/platform')
    expect(platform.IS_DESKTOP_SHELL).toBe(desktop)
    expect(platform.envString).toBe(env)
  })
})
