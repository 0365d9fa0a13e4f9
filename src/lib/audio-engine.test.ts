import { beforeEach, describe, expect, it, vi } from 'vitest'
import { AudioEngine } from '@/lib/audio-engine'
import { captureConsole } from '@/test/console'
import { lastSound, sounds } from '@/test/fake-sound'

vi.mock('@/lib/media-sound', () => import('@/test/fake-sound'))

const options = (overrides = {}) => ({ autoplay: true, rate: 1, volume: 1, onEnd: vi.fn(), ...overrides })

let engine: AudioEngine

beforeEach(() => {
  sounds.length = 0
  engine = new AudioEngine()
  captureConsole()
})

describe('audio engine wrapper', () => {
  it('does nothing while no sound is loaded', () => {
    for (const op of [
      () => engine.play(),
      () => engine.pause(),
      () => engine.toggle(),
      () => engine.stop(),
      () => engine.release(),
      () => engine.seek(10),
      () => engine.setRate(2),
      () => engine.setVolume(0.5),
      () => engine.loop(true),
    ]) {
      op()
    }
    expect(engine.getPosition()).toBe(0)
    expect(engine.state.getState()).toEqual({ playing: false, isLoading: false, duration: 0, rate: 1, looping: false })
  })

  it('reports loading, then the duration, then playing with autoplay', () => {
    engine.load('https://media.example/a.mp3', options({ rate: 1.5, volume: 0.2 }))
    expect(engine.state.getState()).toMatchObject({ isLoading: true, playing: false, rate: 1.5 })
    expect(lastSound().options).toEqual({ autoplay: true, rate: 1.5, volume: 0.2 })
    lastSound().finishLoading(42.5)
    expect(engine.state.getState()).toMatchObject({ isLoading: false, playing: true, duration: 42.5 })
  })

  it('takes a length that arrives after ready', () => {
    engine.load('a.mp3', options())
    lastSound().finishLoading(0)
    expect(engine.state.getState()).toMatchObject({ isLoading: false, playing: true, duration: 0 })
    lastSound().lengthKnown(9.98)
    expect(engine.state.getState().duration).toBe(9.98)
  })

  it('stays paused after a load without autoplay and starts on toggle', () => {
    engine.load('a.mp3', options({ autoplay: false }))
    lastSound().finishLoading()
    expect(engine.state.getState().playing).toBe(false)
    engine.toggle()
    expect(engine.state.getState().playing).toBe(true)
    engine.toggle()
    expect(engine.state.getState().playing).toBe(false)
  })

  it('releases the previous sound on load and ignores its late events', () => {
    engine.load('a.mp3', options())
    const first = lastSound()
    first.finishLoading(30)
    engine.load('b.mp3', options())
    expect(first.unloaded).toBe(true)
    // The first sound's media element still reports things after replacement.
    first.events.onPlay()
    first.events.onLoad()
    expect(engine.state.getState()).toMatchObject({ playing: false, isLoading: true, duration: 0 })
  })

  it('release leaves nothing loaded', () => {
    engine.load('a.mp3', options())
    lastSound().finishLoading()
    engine.release()
    expect(lastSound().unloaded).toBe(true)
    expect(engine.loaded).toBe(false)
    expect(engine.state.getState().playing).toBe(false)
    engine.play()
    expect(lastSound().isPlaying).toBe(false)
  })

  it.each([
    { name: 'a negative target keeps the position', target: -3, position: 12, ended: false },
    { name: 'a target inside the sound moves there', target: 20, position: 20, ended: false },
    { name: 'the end while playing ends the sound', target: 60, position: 0, ended: true },
    { name: 'beyond the end while playing ends the sound', target: 75, position: 0, ended: true },
  ])('seek: $name', ({ target, position, ended }) => {
    const onEnd = vi.fn()
    engine.load('a.mp3', options({ onEnd }))
    lastSound().finishLoading(60)
    engine.seek(12)
    engine.seek(target)
    expect(engine.getPosition()).toBe(position)
    expect(onEnd).toHaveBeenCalledTimes(ended ? 1 : 0)
    expect(engine.state.getState().playing).toBe(!ended)
  })

  it('a load or play error returns to not playing and not loading', () => {
    engine.load('a.mp3', options())
    lastSound().fail('load')
    expect(engine.state.getState()).toMatchObject({ playing: false, isLoading: false })
  })

  it('a looping sound stays playing at its end', () => {
    const onEnd = vi.fn()
    engine.load('a.mp3', options({ onEnd }))
    lastSound().finishLoading()
    engine.loop(true)
    lastSound().end()
    expect(engine.state.getState()).toMatchObject({ playing: true, looping: true })
    expect(onEnd).toHaveBeenCalledTimes(1)
  })
})
