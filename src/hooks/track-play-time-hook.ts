import { useEffect, useRef } from 'react'
import { audioEngine, useAudioEngineState } from '@/lib/audio-engine'
import type { AudioItemDTO, ChapterDTO } from '@/lib/audio-utils'
import { logger } from '@/lib/logger'
import { trackLogStartedPlayingAudio, trackLogStoppedPlayingAudio } from '@/services/analytics-service'
import { useAudioStore } from '@/stores/audio-store'

interface PlayPeriod {
  item: AudioItemDTO
  chapter: ChapterDTO | null
  id: string
  startedAtMs: number
  rate: number
}

/**
 * Cuts listening into play periods for analytics: one opens when sound starts,
 * closes when it stops (pause, end, a new load), and a speed change while
 * playing closes one and opens the next. Seeking keeps the period.
 */
export function useTrackPlayTime(): void {
  const playing = useAudioEngineState((state) => state.playing)
  const rate = useAudioEngineState((state) => state.rate)
  const audioItem = useAudioStore((state) => state.audioItem)
  const chapter = useAudioStore((state) => state.chapter)
  const period = useRef<PlayPeriod | null>(null)

  useEffect(() => {
    const open = () => {
      if (!audioItem) {
        logger.error('No audio item found, cannot start play time session')
        return
      }
      const { duration } = audioEngine.state.getState()
      period.current = {
        item: audioItem,
        chapter,
        id: crypto.randomUUID(),
        startedAtMs: Date.now(),
        rate,
      }
      trackLogStartedPlayingAudio({
        audio_item_id: audioItem.audioConversionID,
        ...(chapter ? { chapter_id: chapter.chapter_id, chapter_title: chapter.title } : {}),
        listen_session_id: period.current.id,
        playback_rate: rate,
        audio_duration: duration,
        starting_position: audioEngine.getPosition(),
      })
    }
    const close = (current: PlayPeriod) => {
      period.current = null
      const elapsedMs = Date.now() - current.startedAtMs
      trackLogStoppedPlayingAudio({
        audio_item_id: current.item.audioConversionID,
        ...(current.chapter ? { chapter_id: current.chapter.chapter_id } : {}),
        listen_session_id: current.id,
        playback_rate: current.rate,
        real_world_duration_sec: elapsedMs / 1000,
        rate_modified_duration_sec: (elapsedMs * current.rate) / 1000,
      })
    }

    const current = period.current
    if (playing && !current) open()
    else if (!playing && current) close(current)
    else if (playing && current && current.rate !== rate) {
      close(current)
      open()
    }
  }, [playing, rate, audioItem, chapter])
}
