import { useEffect } from 'react'
import { skipChapter, togglePlayback } from '@/components/audio/player-actions'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import { audioEngine, type AudioEngineState } from '@/lib/audio-engine'
import { type AudioItemDTO, type ChapterDTO, DEFAULT_TITLE } from '@/lib/audio-utils'
import { SHELL_PLAYER_COMMAND, SHELL_PLAYER_SEEKED, SHELL_PLAYER_STATE, shellEvents } from '@/lib/shell-bridge'
import { trackLogPlaybackControlsInteraction } from '@/services/analytics-service'
import { setPlayerPlaybackRate, setPlayerVolume, useAudioPrefs, useAudioStore } from '@/stores/audio-store'

export interface MediaState {
  status: 'Playing' | 'Paused' | 'Stopped'
  trackId: string
  title: string
  album: string
  /** The cover's address; the shell caches it as a file for the desktop. */
  coverUrl: string
  length: number
  position: number
  rate: number
  volume: number
  canPlay: boolean
  canSeek: boolean
  canGoNext: boolean
  canGoPrevious: boolean
}

/**
 * What the desktop's media controls show of the player. `stopped`: the
 * controls' Stop left it at the start, which they show as stopped rather
 * than paused.
 */
export function mediaState(
  item: AudioItemDTO | null,
  chapter: ChapterDTO | null,
  engine: AudioEngineState,
  position: number,
  volume: number,
  stopped = false,
): MediaState {
  const itemTitle = item ? (item.title ?? DEFAULT_TITLE) : ''
  return {
    status: engine.playing && item ? 'Playing' : !item || stopped ? 'Stopped' : 'Paused',
    trackId: item ? `${item.audioConversionID}/${chapter?.chapter_id ?? ''}` : '',
    title: chapter?.title ?? itemTitle,
    album: itemTitle,
    coverUrl: item?.cover_img ?? '',
    length: engine.duration,
    position,
    rate: engine.rate,
    volume,
    canPlay: item !== null,
    canSeek: item !== null && engine.duration > 0,
    // The play bar's skips are always offered with a chapter loaded and
    // refuse at either end with a toast; the bus offers the same.
    canGoNext: item !== null && chapter !== null,
    canGoPrevious: item !== null && chapter !== null,
  }
}

type Command =
  | { command: 'play' | 'pause' | 'play-pause' | 'stop' | 'next' | 'previous' }
  | { command: 'seek'; offset: number }
  | { command: 'seek-to'; position: number }
  | { command: 'rate' | 'volume'; value: number }

function seekBy(target: number) {
  // As the seek bar does: one "seek" interaction per jump.
  trackLogPlaybackControlsInteraction('seek')
  audioEngine.seek(Math.max(0, target))
}

/**
 * Connects the player to the desktop's media controls (through the shell):
 * reports its state and jumps, and runs the commands as the play bar's own
 * controls do. Does nothing outside the shell.
 */
export function useShellMediaControls(): void {
  const { loadAudio } = useAudioLoad()
  useEffect(() => {
    const events = shellEvents()
    if (!events) return
    // Set by Stop; playing again, or a jump away from the start, ends it.
    let stopped = false
    const report = () => {
      const { audioItem, chapter } = useAudioStore.getState()
      const engine = audioEngine.state.getState()
      events.emit(
        SHELL_PLAYER_STATE,
        mediaState(audioItem, chapter, engine, audioEngine.getPosition(), useAudioPrefs.getState().volume, stopped),
      )
    }
    const run = (command: Command) => {
      const playing = audioEngine.state.getState().playing
      switch (command.command) {
        case 'play':
          if (!playing) togglePlayback()
          break
        case 'pause':
          if (playing) togglePlayback()
          break
        case 'play-pause':
          togglePlayback()
          break
        case 'stop':
          stopped = true
          if (playing) togglePlayback()
          audioEngine.seek(0)
          report()
          break
        case 'next':
        case 'previous':
          skipChapter(command.command === 'next' ? 1 : -1, loadAudio)
          break
        case 'seek':
          seekBy(audioEngine.getPosition() + command.offset)
          break
        case 'seek-to':
          seekBy(command.position)
          break
        case 'rate':
          setPlayerPlaybackRate(command.value)
          break
        case 'volume':
          setPlayerVolume(command.value)
          break
      }
    }
    const stops = [
      audioEngine.state.subscribe((now, before) => {
        if (now.playing && !before.playing) stopped = false
        report()
      }),
      useAudioStore.subscribe(report),
      useAudioPrefs.subscribe(report),
      audioEngine.onSeek((seconds) => {
        if (seconds > 0) stopped = false
        events.emit(SHELL_PLAYER_SEEKED, seconds)
        report()
      }),
      events.listen(SHELL_PLAYER_COMMAND, ({ payload }) => {
        if (payload && typeof payload === 'object' && 'command' in payload) run(payload as Command)
      }),
    ]
    report()
    return () => stops.forEach((stop) => stop())
  }, [loadAudio])
}
