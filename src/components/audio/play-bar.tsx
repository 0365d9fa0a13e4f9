import { AudioPreview } from '@/components/audio/audio-preview'
import { useShellMediaControls } from '@/components/audio/media-controls'
import { PlaybackControls } from '@/components/audio/playback-controls'
import { PlaybackOptionsButtonGroup } from '@/components/audio/playback-options-button-group'
import { usePlayerShortcuts } from '@/components/audio/player-shortcuts'
import { SeekBar } from '@/components/audio/seek-bar'

/** The player's row along the bottom of every signed-in page; owns the player's keys. */
export function PlayBar() {
  usePlayerShortcuts()
  useShellMediaControls()
  return (
    <footer
      aria-label="Player"
      className="flex h-20 shrink-0 items-center gap-3 border-t bg-background px-3 sm:px-4 lg:gap-4"
    >
      <AudioPreview className="hidden w-44 shrink-0 sm:flex lg:w-56 xl:w-64" />
      <PlaybackControls />
      <SeekBar />
      <PlaybackOptionsButtonGroup />
    </footer>
  )
}
