import { Button } from '@/components/ui/button'
import { Slider } from '@/components/ui/slider'
import { cn } from '@/lib/utils'
import { MAX_PLAYBACK_RATE, MIN_PLAYBACK_RATE, useAudioPrefs, useSetPlaybackRate } from '@/stores/audio-store'

const STEP = 0.05
const PRESETS = ['0.8', '0.9', '1.0', '1.3', '1.5', '2.0'] as const

/** The speed menu: header, fine steps, slider and presets. */
export function PlaybackSpeedDropdown() {
  const playbackRate = useAudioPrefs((state) => state.playbackRate)
  const setPlaybackRate = useSetPlaybackRate()
  const shown = playbackRate.toFixed(2)

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center justify-between">
        <span className="text-sm font-semibold">Playback Speed</span>
        <span className="text-sm font-semibold tabular-nums text-primary" data-testid="speed-header">
          {shown}x
        </span>
      </div>
      <div className="flex items-center gap-3">
        <Button
          variant="outline"
          size="icon"
          className="size-8 text-base"
          aria-label="-"
          onClick={() => setPlaybackRate(playbackRate - STEP)}
        >
          -
        </Button>
        <Slider
          aria-label="Playback speed"
          min={MIN_PLAYBACK_RATE}
          max={MAX_PLAYBACK_RATE}
          step={STEP}
          value={[playbackRate]}
          onValueChange={([value]) => {
            if (value !== undefined) setPlaybackRate(value)
          }}
        />
        <Button
          variant="outline"
          size="icon"
          className="size-8 text-base"
          aria-label="+"
          onClick={() => setPlaybackRate(playbackRate + STEP)}
        >
          +
        </Button>
      </div>
      <div className="grid grid-cols-6 gap-1.5">
        {PRESETS.map((preset) => {
          const pressed = Number(preset).toFixed(2) === shown
          return (
            <Button
              key={preset}
              variant={pressed ? 'default' : 'secondary'}
              size="sm"
              aria-pressed={pressed}
              data-preset={preset}
              className={cn('h-8 px-0 tabular-nums')}
              onClick={() => setPlaybackRate(Number(preset))}
            >
              {preset}
            </Button>
          )
        })}
      </div>
    </div>
  )
}
