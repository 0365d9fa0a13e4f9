import { toast } from 'sonner'
import type { LoadAudio } from '@/hooks/audio-load-hook'
import { audioEngine } from '@/lib/audio-engine'
import { flatChildren } from '@/lib/audio-utils'
import { trackLogPlaybackControlsInteraction } from '@/services/analytics-service'
import { useAudioStore } from '@/stores/audio-store'

// What the play bar's buttons and the keyboard shortcuts do; shared so both
// record the same events.

/** Play/pause by the state before the toggle; recorded even with nothing loaded. */
export function togglePlayback(): void {
  trackLogPlaybackControlsInteraction(audioEngine.state.getState().playing ? 'pause' : 'play')
  audioEngine.toggle()
}

/** Previous (-1) or next (+1) chapter in reading order. */
export function skipChapter(direction: -1 | 1, loadAudio: LoadAudio): void {
  trackLogPlaybackControlsInteraction(direction < 0 ? 'skip_back' : 'skip_forward')
  const { audioItem, chapter } = useAudioStore.getState()
  if (!audioItem || !chapter) {
    toast.info('No audio loaded')
    return
  }
  const chapters = flatChildren(audioItem.audioConversion.chapters)
  const index = chapters.findIndex((entry) => entry.chapter_id === chapter.chapter_id)
  if (index < 0) {
    // The loaded chapter is gone from the item: start over at its beginning.
    loadAudio(audioItem, direction < 0 ? null : chapters[0])
    return
  }
  if (direction < 0 && index === 0) {
    toast.info('No previous chapter')
    return
  }
  if (direction > 0 && index === chapters.length - 1) {
    toast.info('No next chapter')
    return
  }
  loadAudio(audioItem, chapters[index + direction])
}
