import { describe, expect, it, vi } from 'vitest'

async function loadFlags() {
  vi.resetModules()
  return import('@/stores/feature-flag-store')
}

describe('feature flags from the build settings', () => {
  it('start with only SHOW_PLAN on, from the committed settings', async () => {
    const { useFeatureFlagStore, envFlags } = await loadFlags()
    const on = Object.entries(useFeatureFlagStore.getState().flags).filter(([, value]) => value)
    expect(on).toEqual([['SHOW_PLAN', true]])
    expect(Object.keys(useFeatureFlagStore.getState().metadata)).toEqual(Object.keys(envFlags))
  })

  it.each([
    { mode: 'production', setting: 'true', expected: false },
    { mode: 'development', setting: 'true', expected: true },
    { mode: 'development', setting: 'TRUE', expected: false },
  ])('MOCK_SUBSCRIPTION_ENDPOINT in $mode with "$setting" starts $expected', async ({ mode, setting, expected }) => {
    vi.stubEnv('MODE', mode)
    vi.stubEnv('APP_MOCK_SUBSCRIPTION_ENDPOINT', setting)
    const { envFlags } = await loadFlags()
    expect(envFlags.MOCK_SUBSCRIPTION_ENDPOINT).toBe(expected)
  })

  it('setFlag changes one flag and a reload restores the build value', async () => {
    const first = await loadFlags()
    first.useFeatureFlagStore.getState().setFlag('SHOW_LOOP', true)
    expect(first.useFeatureFlagStore.getState().flags).toMatchObject({ SHOW_LOOP: true, SHOW_PLAN: true })

    const reloaded = await loadFlags()
    expect(reloaded.useFeatureFlagStore.getState().flags.SHOW_LOOP).toBe(false)
  })
})
