import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createSound, STALL_CHECK_MS, type SoundEvents } from '@/lib/media-sound'

/** Just enough of a media element to drive the adapter the way WebKit does. */
class FakeMedia extends EventTarget {
  static last: FakeMedia
  src = ''
  preload = ''
  paused = true
  ended = false
  currentTime = 0
  duration = NaN
  volume = 1
  playbackRate = 1
  defaultPlaybackRate = 1
  loop = false
  /** Buffered ranges as [start, end] pairs. */
  ranges: [number, number][] = []
  get buffered() {
    return {
      length: this.ranges.length,
      start: (i: number) => this.ranges[i][0],
      end: (i: number) => this.ranges[i][1],
    }
  }
  playResult: Promise<void> = Promise.resolve()
  constructor() {
    super()
    FakeMedia.last = this
  }
  play() {
    this.paused = false
    this.dispatchEvent(new Event('play'))
    return this.playResult
  }
  pause() {
    this.paused = true
    this.dispatchEvent(new Event('pause'))
  }
  load() {}
  removeAttribute(name: string) {
    if (name === 'src') this.src = ''
  }
  fire(name: string) {
    this.dispatchEvent(new Event(name))
  }
}

function events() {
  return {
    onLoad: vi.fn<SoundEvents['onLoad']>(),
    onDuration: vi.fn<SoundEvents['onDuration']>(),
    onPlay: vi.fn<SoundEvents['onPlay']>(),
    onPause: vi.fn<SoundEvents['onPause']>(),
    onStop: vi.fn<SoundEvents['onStop']>(),
    onEnd: vi.fn<SoundEvents['onEnd']>(),
    onError: vi.fn<SoundEvents['onError']>(),
  }
}

beforeEach(() => {
  vi.stubGlobal('Audio', FakeMedia)
})

describe('media element sound', () => {
  it('sets up the element and autoplays only once it can play, at a seek asked before', () => {
    const on = events()
    const sound = createSound('https://media.example/a.mp3', { autoplay: true, rate: 1.5, volume: 0.3 }, on)
    const media = FakeMedia.last
    expect(media).toMatchObject({ src: 'https://media.example/a.mp3', playbackRate: 1.5, volume: 0.3, paused: true })
    sound.seek(12)
    expect(sound.position()).toBe(12)
    media.fire('canplay')
    expect(media.currentTime).toBe(12)
    expect(on.onLoad).toHaveBeenCalledTimes(1)
    expect(on.onPlay).toHaveBeenCalledTimes(1)
    media.fire('canplay')
    expect(on.onLoad).toHaveBeenCalledTimes(1)
  })

  it('without autoplay waits for play', () => {
    const on = events()
    const sound = createSound('a.mp3', { autoplay: false, rate: 1, volume: 1 }, on)
    FakeMedia.last.fire('canplay')
    expect(on.onPlay).not.toHaveBeenCalled()
    sound.play()
    expect(on.onPlay).toHaveBeenCalledTimes(1)
  })

  it('reports the end once, not as a pause', () => {
    const on = events()
    createSound('a.mp3', { autoplay: true, rate: 1, volume: 1 }, on)
    const media = FakeMedia.last
    media.fire('canplay')
    media.ended = true
    media.pause()
    media.fire('ended')
    expect(on.onPause).not.toHaveBeenCalled()
    expect(on.onEnd).toHaveBeenCalledTimes(1)
  })

  it('after unload reports nothing and holds no media', () => {
    const on = events()
    const sound = createSound('a.mp3', { autoplay: true, rate: 1, volume: 1 }, on)
    const media = FakeMedia.last
    sound.unload()
    for (const name of ['canplay', 'play', 'ended', 'error', 'durationchange']) media.fire(name)
    expect(media.src).toBe('')
    expect(Object.values(on).every((fn) => fn.mock.calls.length === 0)).toBe(true)
  })

  it.each([
    { name: 'an interrupted start is no failure', error: new DOMException('x', 'AbortError'), failed: false },
    { name: 'a refused start is a play error', error: new DOMException('x', 'NotAllowedError'), failed: true },
  ])('$name', async ({ error, failed }) => {
    const on = events()
    createSound('a.mp3', { autoplay: true, rate: 1, volume: 1 }, on)
    const media = FakeMedia.last
    media.playResult = Promise.reject(error)
    media.fire('canplay')
    await Promise.resolve()
    await Promise.resolve()
    expect(on.onError).toHaveBeenCalledTimes(failed ? 1 : 0)
  })

  it('knows no length until the element does', () => {
    const sound = createSound('a.mp3', { autoplay: false, rate: 1, volume: 1 }, events())
    expect(sound.duration()).toBe(0)
    FakeMedia.last.duration = Infinity
    expect(sound.duration()).toBe(0)
    FakeMedia.last.duration = 9.98
    expect(sound.duration()).toBe(9.98)
  })
})

describe('a length that WebKit learns late', () => {
  it('is reported when the element next says anything', () => {
    const on = events()
    const sound = createSound('a.mp3', { autoplay: true, rate: 1, volume: 1 }, on)
    const media = FakeMedia.last
    media.duration = 0
    media.fire('durationchange')
    media.fire('canplay')
    expect(sound.duration()).toBe(0)
    // Known now, but no 'durationchange' follows.
    media.duration = 9.98
    media.fire('timeupdate')
    expect(on.onDuration).toHaveBeenCalledTimes(1)
    media.fire('timeupdate')
    expect(on.onDuration).toHaveBeenCalledTimes(1)
    expect(sound.duration()).toBe(9.98)
  })
})

describe('a sound that stops moving while it says it plays', () => {
  beforeEach(() => {
    vi.useFakeTimers()
    vi.spyOn(console, 'warn').mockImplementation(() => {})
    return () => vi.useRealTimers()
  })

  function playingSound(ranges: [number, number][]) {
    const on = events()
    const sound = createSound('a.mp3', { autoplay: true, rate: 1, volume: 1 }, on)
    const media = FakeMedia.last
    media.duration = 9.98
    media.ranges = ranges
    media.fire('canplay')
    media.currentTime = 0.09
    const pause = vi.spyOn(media, 'pause')
    const play = vi.spyOn(media, 'play')
    on.onPlay.mockClear()
    return { on, sound, media, pause, play }
  }

  it.each([
    {
      name: 'all loaded, stuck: restarted once, the player sees no pause',
      ranges: [[0, 9.98]],
      at: 0.09,
      moves: false,
      restarts: 1,
    },
    {
      name: 'stuck near the end with the rest loaded: restarted',
      ranges: [[0, 9.98]],
      at: 9.5,
      moves: false,
      restarts: 1,
    },
    { name: 'moving: left alone', ranges: [[0, 9.98]], at: 0.09, moves: true, restarts: 0 },
    { name: 'really waiting for data: left alone', ranges: [[0, 1]], at: 0.09, moves: false, restarts: 0 },
  ] as const)('$name', ({ ranges, at, moves, restarts }) => {
    const { on, media, pause, play } = playingSound(ranges.map(([a, b]) => [a, b]))
    media.currentTime = at
    for (let i = 0; i < 3; i++) {
      if (moves) media.currentTime += 0.5
      vi.advanceTimersByTime(STALL_CHECK_MS)
    }
    expect(play).toHaveBeenCalledTimes(restarts)
    expect(pause).toHaveBeenCalledTimes(restarts)
    expect(media.paused).toBe(false)
    expect(on.onPause).not.toHaveBeenCalled()
    expect(on.onPlay).not.toHaveBeenCalled()
  })

  it('a sound the user paused, or let go, is left alone', () => {
    const { sound, media, play } = playingSound([[0, 9.98]])
    sound.pause()
    vi.advanceTimersByTime(3 * STALL_CHECK_MS)
    sound.play()
    sound.unload()
    media.paused = false
    vi.advanceTimersByTime(3 * STALL_CHECK_MS)
    expect(play).toHaveBeenCalledTimes(1)
  })
})
