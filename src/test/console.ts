import { vi } from 'vitest'

/** Silences and records the three console methods the logger forwards to. */
export function captureConsole() {
  return {
    log: vi.spyOn(console, 'log').mockImplementation(() => {}),
    warn: vi.spyOn(console, 'warn').mockImplementation(() => {}),
    error: vi.spyOn(console, 'error').mockImplementation(() => {}),
  }
}

/** First arguments of every call, for asserting on logged message texts. */
export function messages(spy: { mock: { calls: unknown[][] } }): unknown[] {
  return spy.mock.calls.map((call) => call[0])
}
