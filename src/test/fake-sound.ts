import type { Sound, SoundEvents, SoundOptions } from '@/lib/media-sound'

/**
 * Stands in for the howler adapter in unit tests (vi.mock of
 * '@/lib/media-sound'). Tests drive it like the media element would:
 * finishLoading(), end(), fail().
 */
export class FakeSound implements Sound {
  loaded = false
  isPlaying = false
  unloaded = false
  looping = false
  pos = 0
  dur = 0
  currentRate: number
  currentVolume: number
  private wantsPlay: boolean

  constructor(
    readonly url: string,
    readonly options: SoundOptions,
    readonly events: SoundEvents,
  ) {
    this.currentRate = options.rate
    this.currentVolume = options.volume
    this.wantsPlay = options.autoplay
  }

  finishLoading(duration = 60): void {
    this.loaded = true
    this.dur = duration
    this.events.onLoad()
    if (this.wantsPlay) this.play()
  }

  /** The length arrives after the sound said it was ready. */
  lengthKnown(duration: number): void {
    this.dur = duration
    this.events.onDuration()
  }

  /** The sound plays out to its end, where the media element's position stays unless it loops. */
  end(): void {
    this.pos = this.looping ? 0 : this.dur
    this.isPlaying = this.looping
    this.events.onEnd()
  }

  fail(kind: 'load' | 'play' = 'load'): void {
    this.isPlaying = false
    this.events.onError(kind, 'broken')
  }

  play(): void {
    if (!this.loaded) {
      this.wantsPlay = true
      return
    }
    this.isPlaying = true
    this.events.onPlay()
  }
  pause(): void {
    this.isPlaying = false
    this.events.onPause()
  }
  stop(): void {
    this.isPlaying = false
    this.pos = 0
    this.events.onStop()
  }
  unload(): void {
    this.unloaded = true
    this.stop()
  }
  seek(seconds: number): void {
    this.pos = seconds
  }
  position(): number {
    return this.pos
  }
  rate(factor: number): void {
    this.currentRate = factor
  }
  volume(level: number): void {
    this.currentVolume = level
  }
  loop(flag: boolean): void {
    this.looping = flag
  }
  playing(): boolean {
    return this.isPlaying
  }
  duration(): number {
    return this.dur
  }
}

export const sounds: FakeSound[] = []

export function createSound(url: string, options: SoundOptions, events: SoundEvents): Sound {
  const sound = new FakeSound(url, options, events)
  sounds.push(sound)
  return sound
}

export function lastSound(): FakeSound {
  const sound = sounds.at(-1)
  if (!sound) throw new Error('nothing was loaded')
  return sound
}
