import { describe, expect, it } from 'vitest'
import { createLogger, type LogLevel } from '@/lib/logger'
import { captureConsole } from '@/test/console'

describe('createLogger', () => {
  it.each<[LogLevel | undefined, Array<'log' | 'warn' | 'error'>]>([
    [undefined, ['log', 'warn', 'error']],
    ['log', ['log', 'warn', 'error']],
    ['warn', ['warn', 'error']],
    ['error', ['error']],
  ])('level %s prints %j', (level, printed) => {
    const console = captureConsole()
    const logger = createLogger(level)
    const payload = { id: 1 }
    for (const method of ['log', 'warn', 'error'] as const) {
      expect(logger[method]('text', payload)).toBeUndefined()
    }
    for (const method of ['log', 'warn', 'error'] as const) {
      if (printed.includes(method)) {
        // Forwarded unchanged: same values, same object, no prefix.
        expect(console[method]).toHaveBeenCalledExactlyOnceWith('text', payload)
        expect(console[method].mock.calls[0]![1]).toBe(payload)
      } else {
        expect(console[method]).not.toHaveBeenCalled()
      }
    }
  })
})
