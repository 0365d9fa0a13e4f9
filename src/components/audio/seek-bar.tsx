import { useEffect, useRef, type RefObject } from 'react'
import { Slider } from '@/components/ui/slider'
import { audioEngine, useAudioEngineState, useAudioTimeSec } from '@/lib/audio-engine'
import { setRealAudioDurationMs } from '@/lib/audio-utils'
import { formatTime } from '@/lib/string-utils'
import { cn } from '@/lib/utils'
import { trackLogPlaybackControlsInteraction } from '@/services/analytics-service'
import { useAudioStore } from '@/stores/audio-store'

/**
 * Whether the bar would look different at `b` seconds than at `a`: another
 * whole second in the label, or the thumb half a pixel or more away.
 */
export function visiblyApart(a: number, b: number, duration: number, widthPx: number): boolean {
  if (Math.floor(a) !== Math.floor(b)) return true
  if (!(duration > 0) || !(widthPx > 0)) return a !== b
  return (Math.abs(a - b) / duration) * widthPx >= 0.5
}

/**
 * The position, read every display frame, as the bar shows it. Re-drawing the
 * bar each frame costs the whole page frames while it plays, so the view
 * changes only when the result would look different; the exact position is
 * kept on the slider element's `data-position` every frame.
 */
function useShownPosition(duration: number, slider: RefObject<HTMLSpanElement | null>): number {
  const width = useRef(0)
  useEffect(() => {
    const element = slider.current
    if (!element) return
    width.current = element.clientWidth
    if (typeof ResizeObserver === 'undefined') return
    const resize = new ResizeObserver(() => {
      width.current = element.clientWidth
    })
    resize.observe(element)
    return () => resize.disconnect()
  }, [slider])
  return useAudioTimeSec(
    (shown, now) => visiblyApart(shown, now, duration, width.current),
    (now) => slider.current?.setAttribute('data-position', String(now)),
  )
}

export interface SeekBarProps {
  showTimeLabels?: boolean
  className?: string
  sliderClassName?: string
  trackClassName?: string
}

/** Position and length of the loaded sound, and the slider that moves through it. */
export function SeekBar({ showTimeLabels = true, className, sliderClassName, trackClassName }: SeekBarProps) {
  const duration = useAudioEngineState((state) => state.duration)
  const slider = useRef<HTMLSpanElement>(null)
  const position = useShownPosition(duration, slider)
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
        <span
          className="hidden w-10 shrink-0 text-right text-xs tabular-nums text-muted-foreground sm:inline"
          data-testid="seek-position"
        >
          {formatTime(position)}
        </span>
      ) : null}
      <Slider
        aria-label="Seek"
        releaseFocusOnPointerUp
        ref={slider}
        data-testid="seek-bar"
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
        <span
          className="hidden w-10 shrink-0 text-xs tabular-nums text-muted-foreground sm:inline"
          data-testid="seek-duration"
        >
          {formatTime(duration)}
        </span>
      ) : null}
    </div>
  )
}
