import { Pause, Play, SkipBack, SkipForward } from 'lucide-react'
import type { KeyboardEvent } from 'react'
import { skipChapter, togglePlayback } from '@/components/audio/player-actions'
import { Spinner } from '@/components/misc/spinner'
import { Button } from '@/components/ui/button'
import { TooltipButton } from '@/components/ui/tooltip-button'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import { useAudioEngineState } from '@/lib/audio-engine'

// Space on this button is the document shortcut already; letting the button
// take it too would toggle twice and leave playback as it was.
function keepSpaceForShortcut(event: KeyboardEvent<HTMLButtonElement>) {
  if (event.key === ' ') event.preventDefault()
}

export function PlaybackControls() {
  const { loadAudio } = useAudioLoad()
  const playing = useAudioEngineState((state) => state.playing)
  const isLoading = useAudioEngineState((state) => state.isLoading)

  return (
    <div className="flex shrink-0 items-center gap-1">
      <TooltipButton
        tooltipContent="Previous Chapter"
        variant="ghost"
        size="icon"
        aria-label="Previous Chapter"
        className="size-9"
        onClick={() => skipChapter(-1, loadAudio)}
      >
        <SkipBack className="size-5" />
      </TooltipButton>
      <Button
        size="icon"
        aria-label={playing ? 'Pause' : 'Play'}
        data-testid="play-pause"
        className="size-11 rounded-full"
        onClick={togglePlayback}
        onKeyDown={keepSpaceForShortcut}
        onKeyUp={keepSpaceForShortcut}
      >
        {isLoading ? (
          <Spinner className="size-5" />
        ) : playing ? (
          <Pause className="size-5 fill-current" />
        ) : (
          <Play className="ml-0.5 size-5 fill-current" />
        )}
      </Button>
      <TooltipButton
        tooltipContent="Next Chapter"
        variant="ghost"
        size="icon"
        aria-label="Next Chapter"
        className="size-9"
        onClick={() => skipChapter(1, loadAudio)}
      >
        <SkipForward className="size-5" />
      </TooltipButton>
    </div>
  )
}
