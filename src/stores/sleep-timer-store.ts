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

// Set when the timer runs out, until playback starts again. A chapter's end
// reaches the hold a render after the sound ended, so a tick in between can
// run the timer out first: the end it was waiting for must still stop there.
let ranOut = false

audioEngine.state.subscribe((state, previous) => {
  if (state.playing && !previous.playing) ranOut = false
})

function restoreVolume(): void {
  audioEngine.setVolume(useAudioPrefs.getState().volume)
}

function tick(): void {
  const { timer } = useSleepTimer.getState()
  const { duration, rate } = audioEngine.state.getState()
  const remainingMs = sleepRemainingMs(timer, Date.now(), { position: audioEngine.getPosition(), duration, rate })
  if (remainingMs !== null && remainingMs <= 0) {
    runOut()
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
  ranOut = false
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
  ranOut = false
  stopTicking()
}

function stopTicking(): void {
  if (ticker !== null) clearInterval(ticker)
  ticker = null
  if (useSleepTimer.getState().timer.kind !== 'off') restoreVolume()
  useSleepTimer.setState({ timer: { kind: 'off' }, remainingMs: null })
}

/** Pauses, and shows the timer off; the level is the user's again for the next play. */
function runOut(): void {
  audioEngine.pause()
  stopTicking()
  ranOut = true
}

/**
 * Asked when a chapter's sound has ended: true when the timer was waiting for
 * that end, or ran out since playback last started, which then stops playback
 * instead of going on to the next chapter.
 */
export function sleepTimerTakesChapterEnd(): boolean {
  if (ranOut) {
    ranOut = false
    return true
  }
  if (useSleepTimer.getState().timer.kind !== 'end-of-chapter') return false
  cancelSleepTimer()
  return true
}

// The store loads with the play bar, before any timer can be set.
setChapterEndHold(sleepTimerTakesChapterEnd)
