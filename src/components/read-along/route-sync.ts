import { useQueryClient } from '@tanstack/react-query'
import { useNavigate } from '@tanstack/react-router'
import { useEffect, useRef } from 'react'
import { toast } from 'sonner'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import { flatChildren } from '@/lib/audio-utils'
import { ApiException } from '@/lib/exceptions'
import { logger } from '@/lib/logger'
import { audioItemQueryOptions } from '@/services/audio-service'
import { useUserToken } from '@/services/user-service'
import { useAudioStore } from '@/stores/audio-store'

export function readAlongPath(audioId: string, chapterId: string): string {
  return `/readalong/${audioId}/${chapterId}`
}

/**
 * The address follows the player: every change of the loaded item or chapter
 * replaces the current history entry, so "back" still leaves the page.
 */
export function useAddressFollowsPlayer(): void {
  const navigate = useNavigate()
  const audioId = useAudioStore((state) => state.audioItem?.audioConversionID)
  const chapterId = useAudioStore((state) => state.chapter?.chapter_id)

  useEffect(() => {
    if (audioId === undefined || chapterId === undefined) return
    logger.log('Updating route to ' + readAlongPath(audioId, chapterId))
    void navigate({
      to: '/readalong/$audioId/$chapterId',
      params: { audioId, chapterId },
      replace: true,
      resetScroll: false,
    })
  }, [audioId, chapterId, navigate])
}

/**
 * With nothing (or an item without chapters) in the player, loads the item
 * and chapter the address names, paused at the start. An item is loaded this
 * way at most once, so one that stays without a chapter is not reloaded.
 */
export function useRouteDrivenLoad(audioId: string | undefined, chapterId: string | undefined): void {
  const navigate = useNavigate()
  const queryClient = useQueryClient()
  const { token } = useUserToken()
  const { loadAudio } = useAudioLoad()
  const loadedId = useAudioStore((state) => state.audioItem?.audioConversionID)
  const needsLoad = useAudioStore((state) => !state.audioItem || !state.chapter)

  const attempted = useRef<string | null>(null)
  const wanted = useRef(audioId)
  wanted.current = audioId
  const mounted = useRef(true)
  useEffect(() => {
    mounted.current = true
    return () => {
      mounted.current = false
    }
  }, [])

  useEffect(() => {
    if (!needsLoad) return
    if (!audioId) {
      logger.log('No playing audio and no audioId in route. Navigating to /.')
      void navigate({ to: '/' })
      return
    }
    if (attempted.current === audioId || loadedId === audioId) return
    attempted.current = audioId

    logger.log('Fetching audio item from route param ' + audioId)
    // Still wanted: the page is shown, its address names this item, and
    // nobody else has filled the player meanwhile.
    const stillWanted = () => {
      const { audioItem, chapter } = useAudioStore.getState()
      return mounted.current && wanted.current === audioId && (!audioItem || !chapter)
    }
    queryClient.fetchQuery(audioItemQueryOptions(token, audioId)).then(
      (item) => {
        if (!stillWanted()) return
        const chapter = flatChildren(item.audioConversion.chapters).find((entry) => entry.chapter_id === chapterId)
        logger.log('Loading audio from route param ' + audioId)
        loadAudio(item, chapter ?? null, { autoplay: false })
      },
      (error: unknown) => {
        if (!mounted.current || wanted.current !== audioId) return
        logger.log('Error loading audio item from route param', error)
        toast.error(ApiException.getErrorMessage(error, 'Error loading audio item'))
        void navigate({ to: '/' })
      },
    )
  }, [needsLoad, audioId, chapterId, loadedId, token, queryClient, loadAudio, navigate])
}
