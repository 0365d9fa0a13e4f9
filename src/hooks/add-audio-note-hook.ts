import { useCallback } from 'react'
import { toast } from 'sonner'
import { logger } from '@/lib/logger'
import { useAudioStore } from '@/stores/audio-store'
import { useUserStore } from '@/stores/user-store'

export interface AddAudioNote {
  addAudioNote: () => void
  /** True while this caller's note is being saved. */
  isPending: boolean
}

/**
 * Note capture, started by the play bar's "Add Note" and the notes panel's
 * "Add New". The checks are in place; building and saving the note comes with
 * the notes service.
 */
export function useAddAudioNote(): AddAudioNote {
  const addAudioNote = useCallback(() => {
    logger.log('Adding audio note')
    const { audioItem } = useAudioStore.getState()
    if (!audioItem) {
      logger.error('Audio item not found while adding note')
      toast.error('Error adding audio note, no playing audio')
      return
    }
    if (!useUserStore.getState().user?.userId) {
      logger.error('User not found while adding note')
      toast.error('Error adding audio note, not logged in')
      return
    }
    logger.warn('Saving notes is not available yet')
  }, [])
  return { addAudioNote, isPending: false }
}
