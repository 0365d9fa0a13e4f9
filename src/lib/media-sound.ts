/** What the player needs of one loaded sound. */
export interface Sound {
  play(): void
  pause(): void
  /** Stops and rewinds. */
  stop(): void
  /** Stops and lets go of the media; the sound reports nothing afterwards. */
  unload(): void
  seek(seconds: number): void
  position(): number
  rate(factor: number): void
  volume(level: number): void
  loop(flag: boolean): void
  playing(): boolean
  duration(): number
}

export interface SoundOptions {
  autoplay: boolean
  rate: number
  volume: number
}

export interface SoundEvents {
  /** Ready to play. */
  onLoad(): void
  /** The length became known or changed; it can come after onLoad. */
  onDuration(): void
  onPlay(): void
  onPause(): void
  onStop(): void
  onEnd(): void
  onError(kind: 'load' | 'play', detail: unknown): void
}

import { logger } from '@/lib/logger'

/** How often a playing sound checks that its position moves. */
export const STALL_CHECK_MS = 1000

/**
 * One sound on its own media element, which streams the file (with range
 * requests for seeking) instead of decoding it whole first. The format is
 * left to the web view. A fresh element per sound: nothing of an earlier
 * sound can reach the next one.
 */
export function createSound(url: string, options: SoundOptions, events: SoundEvents): Sound {
  const audio = new Audio()
  audio.preload = 'auto'
  audio.defaultPlaybackRate = options.rate
  audio.playbackRate = options.rate
  audio.volume = options.volume

  let ready = false
  let wantsPlay = options.autoplay
  let pendingSeek: number | null = null
  // Set while the element is paused and played again by the stall check, so
  // the player sees no pause in between.
  let restarting = false

  const start = () => {
    audio.play().catch((error: unknown) => {
      // A pause or unload during the start rejects too; that is no failure.
      if (error instanceof DOMException && error.name === 'AbortError') return
      events.onError('play', error)
    })
  }

  // WebKitGTK can announce the length as 0 and later know it without another
  // 'durationchange', so the length is looked at again on every event that
  // comes along anyway (timeupdate runs a few times a second while playing).
  let knownDuration = 0
  const length = () => (Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : 0)
  const checkDuration = () => {
    if (length() === knownDuration) return
    knownDuration = length()
    events.onDuration()
  }

  const listeners: Record<string, () => void> = {
    canplay: () => {
      if (ready) return
      ready = true
      knownDuration = length()
      if (pendingSeek !== null) audio.currentTime = pendingSeek
      pendingSeek = null
      events.onLoad()
      if (wantsPlay) start()
    },
    durationchange: checkDuration,
    loadedmetadata: checkDuration,
    canplaythrough: checkDuration,
    timeupdate: checkDuration,
    play: () => {
      checkDuration()
      if (!restarting) events.onPlay()
      restarting = false
    },
    pause: () => {
      // The element pauses itself at the end too; 'ended' reports that.
      if (!audio.ended && !restarting) events.onPause()
    },
    ended: () => events.onEnd(),
    error: () => events.onError('load', audio.error),
  }
  for (const [name, listener] of Object.entries(listeners)) audio.addEventListener(name, listener)
  audio.src = url

  // WebKitGTK can stay "paused for buffering" for good when a late buffering
  // report lands while the pipeline is changing state: the element says it
  // plays, the data is all there, the position never moves. Pausing and
  // playing the element again gets it going; nothing else does.
  let lastPosition = -1
  const stallCheck = setInterval(() => {
    if (!ready || !wantsPlay || audio.paused || audio.ended || restarting) {
      lastPosition = -1
      return
    }
    const at = audio.currentTime
    const stuck = at === lastPosition && bufferedAhead(audio, at)
    lastPosition = at
    if (!stuck) return
    logger.warn(`Playback stalled at ${at.toFixed(2)} s with the data loaded; restarting it`)
    lastPosition = -1
    restarting = true
    audio.pause()
    start()
  }, STALL_CHECK_MS)

  return {
    play: () => {
      wantsPlay = true
      if (ready) start()
    },
    pause: () => {
      wantsPlay = false
      if (!audio.paused) audio.pause()
    },
    stop: () => {
      wantsPlay = false
      audio.pause()
      if (ready) audio.currentTime = 0
      else pendingSeek = null
      events.onStop()
    },
    unload: () => {
      clearInterval(stallCheck)
      for (const [name, listener] of Object.entries(listeners)) audio.removeEventListener(name, listener)
      audio.pause()
      audio.removeAttribute('src')
      audio.load()
    },
    seek: (seconds) => {
      if (ready) audio.currentTime = seconds
      else pendingSeek = seconds
    },
    position: () => (ready ? audio.currentTime : (pendingSeek ?? 0)),
    rate: (factor) => {
      audio.defaultPlaybackRate = factor
      audio.playbackRate = factor
    },
    volume: (level) => {
      audio.volume = level
    },
    loop: (flag) => {
      audio.loop = flag
    },
    playing: () => !audio.paused && !audio.ended,
    duration: length,
  }
}

/** The element holds the next stretch of the sound (or all that is left of it). */
function bufferedAhead(audio: HTMLAudioElement, at: number): boolean {
  const length = Number.isFinite(audio.duration) && audio.duration > 0 ? audio.duration : Infinity
  const needed = Math.min(at + 2, length)
  for (let i = 0; i < audio.buffered.length; i++) {
    if (audio.buffered.start(i) <= at && audio.buffered.end(i) >= needed - 0.05) return true
  }
  return false
}
