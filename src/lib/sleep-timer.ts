/** The play bar's sleep timer: what is set, and how much time it leaves. */

export type SleepTimer =
  | { kind: 'off' }
  /** `minutes` is the menu's choice, when the timer came from it. */
  | { kind: 'at'; endsAt: number; minutes?: number }
  | { kind: 'end-of-chapter' }

export type SleepTimerChoice = 'off' | 'end-of-chapter' | number

/** Minutes offered in the menu, beside off and "End of chapter". */
export const SLEEP_TIMER_MINUTES = [15, 30, 45, 60] as const

/**
 * A timer of a few seconds, in minutes, that only the end-to-end test build
 * of the shell offers (through `window.__ORVANTIDE_TEST__`); null otherwise.
 */
export function testSleepTimerMinutes(): number | null {
  if (typeof window === 'undefined') return null
  const settings = (window as unknown as { __ORVANTIDE_TEST__?: { sleepTimerSeconds?: unknown } }).__ORVANTIDE_TEST__
  const seconds = settings?.sleepTimerSeconds
  return typeof seconds === 'number' && seconds > 0 ? seconds / 60 : null
}

/** Playback fades out over this much of the end. */
export const SLEEP_FADE_MS = 10_000

export interface PlayerReading {
  /** Seconds. */
  position: number
  /** Seconds; 0 while unknown. */
  duration: number
  rate: number
}

/**
 * Wall-clock milliseconds until the timer runs out, or null when it is off
 * or the chapter's length is not known yet.
 */
export function sleepRemainingMs(timer: SleepTimer, now: number, player: PlayerReading): number | null {
  switch (timer.kind) {
    case 'off':
      return null
    case 'at':
      return timer.endsAt - now
    case 'end-of-chapter': {
      if (!(player.duration > 0)) return null
      const rate = player.rate > 0 ? player.rate : 1
      return ((player.duration - player.position) * 1000) / rate
    }
  }
}

/** Volume factor: 1 until the last ten seconds, then down to 0. */
export function sleepFadeFactor(remainingMs: number): number {
  return Math.min(1, Math.max(0, remainingMs / SLEEP_FADE_MS))
}
