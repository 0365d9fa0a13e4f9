import { act } from '@testing-library/react'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { playNextChapterAfterEnd } from '@/components/providers/audio-load-provider'
import { audioEngine } from '@/lib/audio-engine'
import { useAudioPrefs, useAudioStore } from '@/stores/audio-store'
import { cancelSleepTimer, setSleepTimer, useSleepTimer } from '@/stores/sleep-timer-store'
import { captureConsole } from '@/test/console'
import { type FakeSound, lastSound, sounds } from '@/test/fake-sound'
import { audioItem, chapter } from '@/test/player-fixtures'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))

const book = audioItem('book', [chapter('c1'), chapter('c2'), chapter('c3')])
const [c1, c2] = book.audioConversion.chapters!.children

/** A chapter loaded as the provider does, playing, `duration` seconds long. */
function play(ch = c1, { duration = 600, rate = 1, onEnd = () => {} } = {}) {
  audioEngine.load(ch.audio_url!, { autoplay: true, rate, volume: useAudioPrefs.getState().volume, onEnd })
  useAudioStore.getState().setAudioItem(book, ch)
  lastSound().finishLoading(duration)
  return lastSound()
}

const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms))

beforeEach(() => {
  vi.useFakeTimers()
  captureConsole()
  sounds.length = 0
  audioEngine.release()
  useAudioPrefs.setState({ playbackRate: 1, volume: 0.8, fontSize: 'medium' })
})

afterEach(() => {
  cancelSleepTimer()
  vi.useRealTimers()
})

describe('a timer of minutes', () => {
  it('keeps the level, fades over the last ten seconds, then pauses and gives the level back', () => {
    const sound = play()
    setSleepTimer(15)
    expect(useSleepTimer.getState().remainingMs).toBe(15 * 60_000)

    advance(15 * 60_000 - 10_000)
    expect(sound.currentVolume).toBe(0.8)
    expect(useSleepTimer.getState().remainingMs).toBe(10_000)

    advance(5_000)
    expect(sound.currentVolume).toBeCloseTo(0.4)
    expect(sound.isPlaying).toBe(true)

    advance(5_000)
    expect(sound.isPlaying).toBe(false)
    expect(sound.currentVolume).toBe(0.8)
    expect(useSleepTimer.getState().timer).toEqual({ kind: 'off' })

    // Off means off: nothing pauses the next play, nor holds this chapter's end.
    act(() => audioEngine.play())
    advance(60_000)
    expect(sound.isPlaying).toBe(true)
    act(() => sound.end())
    act(() => playNextChapterAfterEnd(() => {}))
    expect(useAudioStore.getState().chapter).toBe(c2)
  })

  it('cancelled during the fade: full level again and playback goes on', () => {
    const sound = play()
    setSleepTimer(15)
    advance(15 * 60_000 - 3_000)
    expect(sound.currentVolume).toBeCloseTo(0.24)
    setSleepTimer('off')
    expect(sound.currentVolume).toBe(0.8)
    advance(10_000)
    expect(sound.isPlaying).toBe(true)
    expect(sound.currentVolume).toBe(0.8)
  })

  it('fades a chapter that started during the fade too', () => {
    play(c1)
    setSleepTimer(15)
    advance(15 * 60_000 - 5_000)
    const next = play(c2)
    advance(250)
    expect(next.currentVolume).toBeCloseTo(0.8 * 0.475)
    advance(5_000)
    expect(next.isPlaying).toBe(false)
  })
})

describe('end of chapter', () => {
  it('fades by the time left at the current speed and stops at the end instead of going on', () => {
    const onEnd = vi.fn()
    const sound = play(c1, { duration: 100, rate: 2, onEnd })
    setSleepTimer('end-of-chapter')
    sound.pos = 50
    advance(250)
    // 50 s of sound at speed 2 is 25 s away: no fade yet.
    expect(useSleepTimer.getState().remainingMs).toBe(25_000)
    expect(sound.currentVolume).toBe(0.8)

    sound.pos = 90
    advance(250)
    expect(sound.currentVolume).toBeCloseTo(0.4)

    // The end comes before a tick could pause: the next chapter must not start.
    act(() => sound.end())
    act(() => playNextChapterAfterEnd(() => {}))
    expect(sounds).toHaveLength(1)
    expect(useAudioStore.getState().chapter).toBe(c1)
    expect(sound.currentVolume).toBe(0.8)
    expect(useSleepTimer.getState().timer).toEqual({ kind: 'off' })
  })

  it('pauses once the chapter has no time left', () => {
    const sound = play(c1, { duration: 100 })
    setSleepTimer('end-of-chapter')
    sound.pos = 100
    advance(250)
    expect(sound.isPlaying).toBe(false)
    expect(useSleepTimer.getState().timer).toEqual({ kind: 'off' })
  })

  it('follows a chapter change: the new chapter plays at full level until its own end', () => {
    const first = play(c1, { duration: 100 })
    setSleepTimer('end-of-chapter')
    first.pos = 95
    advance(250)
    expect(first.currentVolume).toBeCloseTo(0.4)

    const second = play(c2, { duration: 300 })
    advance(250)
    expect(second.currentVolume).toBe(0.8)
    expect(useSleepTimer.getState().remainingMs).toBe(300_000)
    expect(second.isPlaying).toBe(true)
  })

  it('waits while the length is unknown and lets a chapter end go on without a timer', () => {
    play(c1, { duration: 0 })
    setSleepTimer('end-of-chapter')
    advance(1_000)
    expect(useSleepTimer.getState()).toMatchObject({ timer: { kind: 'end-of-chapter' }, remainingMs: null })

    setSleepTimer('off')
    act(() => playNextChapterAfterEnd(() => {}))
    expect(useAudioStore.getState().chapter).toBe(c2)
  })
})

// The provider takes a chapter's end in a later render, so a tick can come
// between the end and the step that would start the next chapter.
describe('a tick between a chapter end and the next-chapter step', () => {
  it.each([
    {
      name: 'End of chapter, seeing the ended chapter with no time left',
      start: (sound: FakeSound) => {
        setSleepTimer('end-of-chapter')
        sound.pos = 595
      },
      runFor: 250,
    },
    {
      name: 'a timer of minutes running out in that moment',
      start: () => setSleepTimer(15),
      runFor: 15 * 60_000 - 250,
    },
  ])('$name: playback stops there at the full level, and the next play goes on as usual', ({ start, runFor }) => {
    const sound = play(c1)
    start(sound)
    advance(runFor)
    expect(sound.currentVolume).toBeLessThan(0.8)

    act(() => sound.end())
    advance(250)
    act(() => playNextChapterAfterEnd(() => {}))

    expect(sounds).toHaveLength(1)
    expect(useAudioStore.getState().chapter).toBe(c1)
    expect(sound.isPlaying).toBe(false)
    // Played again, the chapter is heard at the user's level.
    expect(sound.currentVolume).toBe(0.8)
    expect(useSleepTimer.getState().timer).toEqual({ kind: 'off' })

    act(() => audioEngine.play())
    act(() => sound.end())
    act(() => playNextChapterAfterEnd(() => {}))
    expect(useAudioStore.getState().chapter).toBe(c2)
    expect(lastSound().options).toMatchObject({ autoplay: true, volume: 0.8 })
  })
})
