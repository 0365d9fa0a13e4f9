import { useEffect, useRef, useState } from 'react'
import { useStore } from 'zustand'
import { createStore } from 'zustand/vanilla'
import { createSound, type Sound } from '@/lib/media-sound'
import { logger } from '@/lib/logger'

/** What views observe of the engine; refreshed on its events. */
export interface AudioEngineState {
  playing: boolean
  /** From a load until the sound is ready to play. */
  isLoading: boolean
  /** Seconds; 0 until loaded. */
  duration: number
  rate: number
  looping: boolean
}

export interface LoadOptions {
  autoplay: boolean
  rate: number
  volume: number
  /** Runs on every end of the sound (each round when looping). */
  onEnd: () => void
}

const idle: AudioEngineState = { playing: false, isLoading: false, duration: 0, rate: 1, looping: false }

/**
 * The interface's one player. Everything else goes through these operations,
 * each of which does nothing while no sound is loaded.
 */
export class AudioEngine {
  readonly state = createStore<AudioEngineState>(() => idle)
  private sound: Sound | null = null
  // Events of a sound that has been replaced or released are dropped.
  private generation = 0
  private onEnd: (() => void) | null = null
  private seekListeners = new Set<(seconds: number) => void>()

  /** Told of every jump of the position (not of playback moving it). */
  onSeek(listener: (seconds: number) => void): () => void {
    this.seekListeners.add(listener)
    return () => this.seekListeners.delete(listener)
  }

  get loaded(): boolean {
    return this.sound !== null
  }

  load(url: string, options: LoadOptions): void {
    this.release()
    const generation = ++this.generation
    const live =
      <A extends unknown[]>(fn: (...args: A) => void) =>
      (...args: A) => {
        if (generation === this.generation) fn(...args)
      }
    this.state.setState({ playing: false, isLoading: true, duration: 0, rate: options.rate, looping: false })
    try {
      this.sound = createSound(
        url,
        { autoplay: options.autoplay, rate: options.rate, volume: options.volume },
        {
          onLoad: live(() => this.state.setState({ isLoading: false, duration: this.readDuration() })),
          // WebKitGTK may say "ready" before it knows the length.
          onDuration: live(() => this.state.setState({ duration: this.readDuration() })),
          onPlay: live(() => this.state.setState({ playing: true, isLoading: false })),
          onPause: live(() => this.state.setState({ playing: false })),
          onStop: live(() => this.state.setState({ playing: false })),
          onEnd: live(() => {
            // A looping sound goes on by itself and stays playing.
            this.state.setState({ playing: this.sound?.playing() ?? false })
            options.onEnd()
          }),
          onError: live((kind, detail) => {
            logger.warn(`Audio ${kind} error`, detail)
            this.state.setState({ playing: false, isLoading: false })
          }),
        },
      )
      this.onEnd = options.onEnd
    } catch (error) {
      this.sound = null
      this.generation++
      this.state.setState(idle)
      throw error
    }
  }

  private readDuration(): number {
    const seconds = this.sound?.duration() ?? 0
    return Number.isFinite(seconds) && seconds > 0 ? seconds : 0
  }

  play(): void {
    if (!this.sound || this.sound.playing()) return
    this.sound.play()
  }

  pause(): void {
    this.sound?.pause()
  }

  toggle(): void {
    if (this.state.getState().playing) this.pause()
    else this.play()
  }

  stop(): void {
    this.sound?.stop()
  }

  /** Stops and unloads; afterwards no sound is loaded. */
  release(): void {
    const sound = this.sound
    if (!sound) return
    this.generation++
    this.sound = null
    this.onEnd = null
    sound.unload()
    this.state.setState(idle)
  }

  seek(seconds: number): void {
    const sound = this.sound
    if (!sound || !Number.isFinite(seconds) || seconds < 0) return
    const { playing, duration } = this.state.getState()
    if (playing && duration > 0 && seconds >= duration) {
      // Jumping past the end finishes the sound as if it had played out.
      const onEnd = this.onEnd
      sound.stop()
      this.state.setState({ playing: false })
      onEnd?.()
      return
    }
    sound.seek(seconds)
    this.seekListeners.forEach((listener) => listener(seconds))
  }

  setRate(factor: number): void {
    if (!this.sound) return
    this.sound.rate(factor)
    this.state.setState({ rate: factor })
  }

  setVolume(level: number): void {
    this.sound?.volume(level)
  }

  loop(flag: boolean): void {
    if (!this.sound) return
    this.sound.loop(flag)
    this.state.setState({ looping: flag })
  }

  getPosition(): number {
    return this.sound?.position() ?? 0
  }
}

export const audioEngine = new AudioEngine()

export function useAudioEngineState<T>(selector: (state: AudioEngineState) => T): T {
  return useStore(audioEngine.state, selector)
}

const differs = (shown: number, now: number) => shown !== now

/**
 * The engine position in seconds, re-read once per display frame while the
 * caller is shown. `redraw` decides whether a new reading is worth a render
 * (any change, by default); `onReading` sees every new reading.
 */
export function useAudioTimeSec(
  redraw: (shown: number, now: number) => boolean = differs,
  onReading?: (seconds: number) => void,
): number {
  const [seconds, setSeconds] = useState(() => audioEngine.getPosition())
  const callbacks = useRef({ redraw, onReading })
  callbacks.current = { redraw, onReading }
  useEffect(() => {
    let frame = 0
    let last = Number.NaN
    const read = () => {
      frame = requestAnimationFrame(read)
      const now = audioEngine.getPosition()
      // Same value, no re-render: a paused player costs nothing but the read.
      if (now === last) return
      last = now
      callbacks.current.onReading?.(now)
      setSeconds((shown) => (callbacks.current.redraw(shown, now) ? now : shown))
    }
    read()
    return () => cancelAnimationFrame(frame)
  }, [])
  return seconds
}
