import { Gauge, Repeat, Shuffle, Volume2, VolumeX } from 'lucide-react'
import { useState } from 'react'
import { AddAudioNoteButton } from '@/components/audio/add-audio-note-button'
import { PlaybackSpeedDropdown } from '@/components/audio/playback-speed-dropdown'
import { SleepTimerButton } from '@/components/audio/sleep-timer-button'
import { Button } from '@/components/ui/button'
import { Popover, PopoverContent, PopoverTrigger } from '@/components/ui/popover'
import { Slider } from '@/components/ui/slider'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { TooltipToggle } from '@/components/ui/tooltip-button'
import { useMediaQuery } from '@/hooks/media-query-hook'
import { audioEngine, useAudioEngineState } from '@/lib/audio-engine'
import { logger } from '@/lib/logger'
import { playbackRateLabel, setPlayerVolume, useAudioPrefs, useAudioStore } from '@/stores/audio-store'
import { useFeatureFlag } from '@/stores/feature-flag-store'

/** Narrow windows get this instead of the options; the keys still work. */
export const NARROW_PLAYER_QUERY = '(max-width: 768px)'

const UNMUTED_VOLUME = 0.5

function SpeedButton() {
  const playbackRate = useAudioPrefs((state) => state.playbackRate)
  const [open, setOpen] = useState(false)
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <Tooltip>
        <TooltipTrigger asChild>
          <PopoverTrigger asChild>
            <Button variant="ghost" className="h-9 gap-1.5 px-2 tabular-nums" data-testid="speed-button">
              <Gauge className="size-5" />
              <span className="min-w-8 text-left">{playbackRateLabel(playbackRate)}</span>
            </Button>
          </PopoverTrigger>
        </TooltipTrigger>
        <TooltipContent>Playback Speed</TooltipContent>
      </Tooltip>
      <PopoverContent side="top" align="end" className="w-80">
        <PlaybackSpeedDropdown />
      </PopoverContent>
    </Popover>
  )
}

function ShuffleToggle() {
  const shuffle = useAudioStore((state) => state.shuffle)
  return (
    <TooltipToggle
      tooltipContent="Shuffle"
      aria-label="Shuffle"
      size="icon"
      className="size-9"
      pressed={shuffle}
      onPressedChange={(pressed) => useAudioStore.getState().setShuffle(pressed)}
    >
      <Shuffle className="size-5" />
    </TooltipToggle>
  )
}

function LoopToggle() {
  const looping = useAudioEngineState((state) => state.looping)
  return (
    <TooltipToggle
      tooltipContent="Loop"
      aria-label="Loop"
      size="icon"
      className="size-9"
      pressed={looping}
      onPressedChange={(pressed) => {
        logger.log('Loop toggled: ', pressed)
        audioEngine.loop(pressed)
      }}
    >
      <Repeat className="size-5" />
    </TooltipToggle>
  )
}

function VolumeControls() {
  const volume = useAudioPrefs((state) => state.volume)
  const muted = volume === 0
  return (
    <div className="flex items-center gap-1">
      <TooltipToggle
        tooltipContent={muted ? 'Unmute' : 'Mute'}
        aria-label={muted ? 'Unmute' : 'Mute'}
        size="icon"
        className="size-9 data-[state=on]:text-foreground"
        pressed={muted}
        onPressedChange={(pressed) => {
          logger.log('Volume toggled: ', pressed)
          // The level before muting is not remembered.
          setPlayerVolume(pressed ? 0 : UNMUTED_VOLUME)
        }}
      >
        {muted ? <VolumeX className="size-5" /> : <Volume2 className="size-5" />}
      </TooltipToggle>
      <Slider
        aria-label="Volume"
        releaseFocusOnPointerUp
        data-testid="volume-slider"
        min={0}
        max={1}
        step={0.01}
        value={[volume]}
        onValueChange={([value]) => {
          if (value !== undefined) setPlayerVolume(value)
        }}
        className="w-16 lg:w-24"
      />
    </div>
  )
}

/** Speed, note capture, sleep timer and volume; a single "Options" button in narrow windows. */
export function PlaybackOptionsButtonGroup() {
  const narrow = useMediaQuery(NARROW_PLAYER_QUERY)
  const [showShuffle] = useFeatureFlag('SHOW_SHUFFLE')
  const [showLoop] = useFeatureFlag('SHOW_LOOP')

  if (narrow) {
    return (
      <Button variant="outline" size="sm" className="shrink-0">
        Options
      </Button>
    )
  }
  return (
    <div className="flex shrink-0 items-center gap-1">
      <SpeedButton />
      {showShuffle ? <ShuffleToggle /> : null}
      {showLoop ? <LoopToggle /> : null}
      <AddAudioNoteButton />
      <SleepTimerButton />
      <VolumeControls />
    </div>
  )
}
