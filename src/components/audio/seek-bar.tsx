import { useEffect, useRef } from 'react'
import { Slider } from '@/components/ui/slider'
import { audioEngine, useAudioEngineState } from '@/lib/audio-engine'
import { setRealAudioDurationMs } from '@/lib/audio-utils'
import { formatTime } from '@/lib/string-utils'
import { cn } from '@/lib/utils'
import { trackLogPlaybackControlsInteraction } from '@/services/analytics-service'
import { useAudioStore, useAudioTimeSec } from '@/stores/audio-store'

export interface SeekBarProps {
  showTimeLabels?: boolean
  className?: string
  sliderClassName?: string
  trackClassName?: string
}

/** Position and length of the loaded sound, and the slider that moves through it. */
export function SeekBar({ showTimeLabels = true, className, sliderClassName, trackClassName }: SeekBarProps) {
  const position = useAudioTimeSec()
  const duration = useAudioEngineState((state) => state.duration)
  // One event per whole-second step of a gesture, not per pointer move.
  const lastAsked = useRef<number | null>(null)

  useEffect(() => {
    // Keyed on the duration alone: the chapter changes before its sound has a length.
    const { audioItem, chapter } = useAudioStore.getState()
    if (audioItem && chapter) setRealAudioDurationMs(audioItem, chapter, duration * 1000)
  }, [duration])

  const known = duration > 0
  return (
    <div className={cn('flex min-w-0 flex-1 items-center gap-2 lg:gap-3', className)}>
      {showTimeLabels ? (
        <span className="hidden w-10 shrink-0 text-right text-xs tabular-nums text-muted-foreground sm:inline" data-testid="seek-position">
          {formatTime(position)}
        </span>
      ) : null}
      <Slider
        aria-label="Seek"
        releaseFocusOnPointerUp
        data-testid="seek-bar"
        data-position={position}
        min={0}
        max={known ? duration : 1}
        step={1}
        value={[known ? Math.min(position, duration) : 0]}
        disabled={!known}
        onValueChange={([value]) => {
          if (value === undefined || value === lastAsked.current) return
          lastAsked.current = value
          trackLogPlaybackControlsInteraction('seek')
          audioEngine.seek(value)
        }}
        onValueCommit={() => {
          lastAsked.current = null
        }}
        className={cn('group min-w-16', sliderClassName)}
        trackClassName={cn('h-1.5 group-hover:h-2 transition-[height]', trackClassName)}
        thumbClassName="size-3 border-0 bg-transparent shadow-none"
      />
      {showTimeLabels ? (
        <span className="hidden w-10 shrink-0 text-xs tabular-nums text-muted-foreground sm:inline" data-testid="seek-duration">
          {formatTime(duration)}
        </span>
      ) : null}
    </div>
  )
}
