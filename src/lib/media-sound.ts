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
      events.onPlay()
    },
    pause: () => {
      // The element pauses itself at the end too; 'ended' reports that.
      if (!audio.ended) events.onPause()
    },
    ended: () => events.onEnd(),
    error: () => events.onError('load', audio.error),
  }
  for (const [name, listener] of Object.entries(listeners)) audio.addEventListener(name, listener)
  audio.src = url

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
