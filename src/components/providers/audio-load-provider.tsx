import { useNavigate } from '@tanstack/react-router'
import { useCallback, useEffect, useMemo, useState, type ReactNode } from 'react'
import { AudioLoadContext, useAudioLoad, type LoadAudio } from '@/hooks/audio-load-hook'
import { useTrackPlayTime } from '@/hooks/track-play-time-hook'
import { audioEngine } from '@/lib/audio-engine'
import {
  type AudioItemDTO,
  type ChapterDTO,
  DEFAULT_TITLE,
  flatChildren,
  getAudioUrl,
  nextChapter,
} from '@/lib/audio-utils'
import { chapterEndHeld } from '@/lib/chapter-end-hold'
import { logger } from '@/lib/logger'
import { clamp, useAudioPrefs, useAudioStore } from '@/stores/audio-store'
import { isSignedIn, useUserStore } from '@/stores/user-store'

/** Engine settings every load takes from the stored preferences. */
function storedSoundSettings() {
  const { playbackRate, volume } = useAudioPrefs.getState()
  return { rate: clamp(playbackRate, 0.01, 16), volume: clamp(volume, 0, 1) }
}

/**
 * After a chapter's sound has ended: continue with the next chapter in reading
 * order (or a random one with shuffle on), keeping the item loaded.
 */
export function playNextChapterAfterEnd(markEnd: () => void): void {
  if (audioEngine.state.getState().looping) return
  if (chapterEndHeld()) {
    logger.log('Sleep timer ran out, not playing next chapter')
    return
  }
  const { audioItem, chapter, shuffle, setChapter } = useAudioStore.getState()
  if (!audioItem) {
    logger.log('No audio item, not playing next chapter')
    return
  }
  logger.log(`Finished playing ${audioItem.title ?? DEFAULT_TITLE}`)
  if (!chapter) {
    logger.log('No chapter selected, not playing next chapter')
    return
  }
  let next: ChapterDTO | undefined
  if (shuffle) {
    const chapters = flatChildren(audioItem.audioConversion.chapters)
    next = chapters[Math.floor(Math.random() * chapters.length)]
    if (!next) return
  } else {
    next = nextChapter(audioItem, chapter)
    if (!next) {
      logger.log('Last chapter, not playing next chapter')
      return
    }
  }
  setChapter(next)
  try {
    audioEngine.load(next.audio_url ?? next.audio_preview_url, {
      autoplay: true,
      ...storedSoundSettings(),
      onEnd: markEnd,
    })
  } catch (error) {
    logger.error('Error while loading audio', error)
  }
}

/** Owns the single player for the life of the interface, across every page. */
export function AudioLoadProvider({ children }: { children: ReactNode }) {
  // The end callback only sets this; the step runs once, after the callback returned.
  const [ended, setEnded] = useState(false)
  const markEnd = useCallback(() => setEnded(true), [])

  useEffect(() => {
    if (!ended) return
    setEnded(false)
    playNextChapterAfterEnd(markEnd)
  }, [ended, markEnd])

  useTrackPlayTime()

  const loadAudio = useCallback<LoadAudio>(
    (item, chapter, options) => {
      try {
        audioEngine.load(getAudioUrl(item, chapter), {
          autoplay: options?.autoplay ?? true,
          ...storedSoundSettings(),
          onEnd: () => {
            logger.log('Audio ended')
            markEnd()
          },
        })
        useAudioStore.getState().setAudioItem(item, chapter)
      } catch (error) {
        logger.error('Error while loading audio', error)
        // Nothing may go on playing that the empty play bar does not show.
        audioEngine.release()
        useAudioStore.getState().setAudioItem(null, null)
      }
    },
    [markEnd],
  )

  const releaseAudio = useCallback(() => {
    audioEngine.release()
    useAudioStore.getState().setAudioItem(null)
  }, [])

  // Every end of a session clears the user store: the menu, a 401 answer, the
  // library list's 404. Watching the store covers them all, so nothing of the
  // user who left stays loaded or playable for the next one.
  useEffect(
    () =>
      useUserStore.subscribe((state, previous) => {
        if (isSignedIn(previous.user) && !isSignedIn(state.user)) releaseAudio()
      }),
    [releaseAudio],
  )

  const value = useMemo(() => ({ loadAudio, releaseAudio }), [loadAudio, releaseAudio])
  return <AudioLoadContext.Provider value={value}>{children}</AudioLoadContext.Provider>
}

/**
 * Opens an item's read-along page, loading the item first unless it is the
 * one already loaded, so playback goes on undisturbed.
 */
export function useLoadAudioAndNavigate(): (item: AudioItemDTO, chapter?: ChapterDTO | null) => void {
  const { loadAudio } = useAudioLoad()
  const navigate = useNavigate()
  return useCallback(
    (item, chapter) => {
      const selected = chapter ?? flatChildren(item.audioConversion.chapters)[0] ?? null
      const loaded = useAudioStore.getState().audioItem
      if (!loaded || loaded.audioConversionID !== item.audioConversionID) loadAudio(item, selected)
      void navigate({
        to: '/readalong/$audioId/$chapterId',
        params: { audioId: item.audioConversionID, chapterId: selected?.chapter_id ?? '' },
      })
    },
    [loadAudio, navigate],
  )
}
