import { create } from 'zustand'
import { audioEngine } from '@/lib/audio-engine'
import { setChapterEndHold } from '@/lib/chapter-end-hold'
import { type SleepTimer, type SleepTimerChoice, sleepFadeFactor, sleepRemainingMs } from '@/lib/sleep-timer'
import { useAudioPrefs } from '@/stores/audio-store'

// Often enough for a smooth fade; the countdown shows whole seconds.
export const SLEEP_TICK_MS = 250

export interface SleepTimerState {
  timer: SleepTimer
  /** Null while off or while the chapter's length is unknown. */
  remainingMs: number | null
}

/** Kept only for the running session. */
export const useSleepTimer = create<SleepTimerState>()(() => ({ timer: { kind: 'off' }, remainingMs: null }))

let ticker: ReturnType<typeof setInterval> | null = null

function restoreVolume(): void {
  audioEngine.setVolume(useAudioPrefs.getState().volume)
}

function tick(): void {
  const { timer } = useSleepTimer.getState()
  const { duration, rate } = audioEngine.state.getState()
  const remainingMs = sleepRemainingMs(timer, Date.now(), { position: audioEngine.getPosition(), duration, rate })
  if (remainingMs !== null && remainingMs <= 0) {
    audioEngine.pause()
    cancelSleepTimer()
    return
  }
  // Applied on every tick, so a sound loaded meanwhile (a chapter change)
  // gets the level too, and leaving the fade gives the full level back.
  if (remainingMs !== null) audioEngine.setVolume(useAudioPrefs.getState().volume * sleepFadeFactor(remainingMs))
  useSleepTimer.setState({ remainingMs })
}

/** Minutes from now, the end of the playing chapter, or off. */
export function setSleepTimer(choice: SleepTimerChoice): void {
  if (choice === 'off') {
    cancelSleepTimer()
    return
  }
  startSleepTimer(
    choice === 'end-of-chapter'
      ? { kind: 'end-of-chapter' }
      : { kind: 'at', endsAt: Date.now() + choice * 60_000, minutes: choice },
  )
}

export function startSleepTimer(timer: SleepTimer): void {
  if (ticker !== null) clearInterval(ticker)
  restoreVolume()
  useSleepTimer.setState({ timer, remainingMs: null })
  if (timer.kind === 'off') {
    ticker = null
    return
  }
  ticker = setInterval(tick, SLEEP_TICK_MS)
  tick()
}

export function cancelSleepTimer(): void {
  if (ticker !== null) clearInterval(ticker)
  ticker = null
  if (useSleepTimer.getState().timer.kind !== 'off') restoreVolume()
  useSleepTimer.setState({ timer: { kind: 'off' }, remainingMs: null })
}

/**
 * Asked when a chapter's sound has ended: true when the timer was waiting for
 * that end, which then stops playback instead of going on to the next chapter.
 */
export function sleepTimerTakesChapterEnd(): boolean {
  if (useSleepTimer.getState().timer.kind !== 'end-of-chapter') return false
  cancelSleepTimer()
  return true
}

// The store loads with the play bar, before any timer can be set.
setChapterEndHold(sleepTimerTakesChapterEnd)
