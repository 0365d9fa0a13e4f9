import { useQueryClient } from '@tanstack/react-query'
import { useSetAtom } from 'jotai'
import { useCallback, useState } from 'react'
import { toast } from 'sonner'
import { audioEngine } from '@/lib/audio-engine'
import { findActiveText, type ActiveTextLevel, type ChapterDetailsDTO } from '@/lib/audio-utils'
import { ApiException } from '@/lib/exceptions'
import { logger } from '@/lib/logger'
import { trackLogNotePadInteraction } from '@/services/analytics-service'
import { chapterDetailsQueryOptions, useCurrentAudioChapterDetailsQuery } from '@/services/audio-service'
import { useUpsertNoteMutation, type Note } from '@/services/notes-service'
import { useUserPreferencesQuery, useUserToken } from '@/services/user-service'
import { useAudioStore } from '@/stores/audio-store'
import { readalongSidebarStateAtom } from '@/stores/read-along-side-bar-atom'
import { useUserStore } from '@/stores/user-store'

export const AUDIO_NOTE_TITLE = 'Audio note'

export interface AddAudioNote {
  addAudioNote: () => void
  /** True while any of this caller's notes is being saved. */
  isPending: boolean
}

/**
 * Note capture, started by the play bar's "Add Note" and the notes panel's
 * "Add New". Each caller has its own save state, so only the pressed button
 * spins. Every press sends its own save at once, also while an earlier one is
 * still on its way.
 */
export function useAddAudioNote(): AddAudioNote {
  const client = useQueryClient()
  const { token } = useUserToken()
  const upsert = useUpsertNoteMutation()
  const setSidebar = useSetAtom(readalongSidebarStateAtom)
  const hasItem = useAudioStore((state) => state.audioItem !== null)
  // The preferences' entry, read once something is loaded: nothing can be captured before.
  const preferences = useUserPreferencesQuery({ enabled: hasItem })
  const level: ActiveTextLevel = preferences.data?.audio_note_capture ?? 'sentence'
  // Keeps the playing chapter's timings in the cache so a press finds them.
  useCurrentAudioChapterDetailsQuery()
  const { mutateAsync } = upsert
  // The mutation's own state follows only its latest save; counting keeps the
  // spinner until the last of overlapping saves has answered.
  const [saving, setSaving] = useState(0)

  const addAudioNote = useCallback(() => {
    logger.log('Adding audio note')
    const { audioItem, chapter } = useAudioStore.getState()
    if (!audioItem) {
      logger.error('Audio item not found while adding note')
      toast.error('Error adding audio note, no playing audio')
      return
    }
    const userId = useUserStore.getState().user?.userId
    if (!userId) {
      logger.error('User not found while adding note')
      toast.error('Error adding audio note, not logged in')
      return
    }

    const note: Note = {
      audio_conversion_id: audioItem.audioConversionID,
      user_id: userId,
      title: audioItem.title || AUDIO_NOTE_TITLE,
      body: '',
    }
    if (chapter) {
      // The position of the press itself, not of the last drawn frame.
      const offsetMs = audioEngine.getPosition() * 1000
      const details = client.getQueryData<ChapterDetailsDTO>(
        chapterDetailsQueryOptions(token, audioItem.audioConversionID, chapter.chapter_id).queryKey,
      )
      note.chapter_id = chapter.chapter_id
      note.chapter_audio_offset_ms = offsetMs
      note.body = findActiveText(details, offsetMs, level) ?? ''
    } else {
      logger.warn('Could not find chapter while adding audio note, creating custom note instead', audioItem)
    }

    // Awaited rather than per-call callbacks, which are dropped once the button is gone.
    setSaving((count) => count + 1)
    mutateAsync([note])
      .then(
        () => {
          trackLogNotePadInteraction('note_added')
          setSidebar('notes')
        },
        (error: unknown) => toast.error(ApiException.getErrorMessage(error, 'Error adding audio note')),
      )
      .finally(() => setSaving((count) => count - 1))
  }, [client, token, level, mutateAsync, setSidebar])

  return { addAudioNote, isPending: saving > 0 }
}
