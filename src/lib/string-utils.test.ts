import { describe, expect, it } from 'vitest'
import { formatTime } from '@/lib/string-utils'

describe('formatTime', () => {
  it.each([
    [0, '00:00'],
    [9.6, '00:10'],
    [59.4, '00:59'],
    [59.5, '01:00'], // rounds before splitting: never "00:60"
    [65.2, '01:05'],
    [69.6, '01:10'],
    [600, '10:00'],
    [5999, '99:59'],
    [6000, '100:00'], // no hour part, no cap on minutes
  ])('%d s -> %s', (seconds, expected) => {
    expect(formatTime(seconds)).toBe(expected)
  })
})
