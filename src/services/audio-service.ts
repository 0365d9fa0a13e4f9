import { queryOptions, useMutation, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query'
import { atom, useSetAtom } from 'jotai'
import { atomWithStorage, createJSONStorage } from 'jotai/utils'
import {
  findActiveText,
  type ActiveTextLevel,
  type AudioConversionDTO,
  type AudioItemDTO,
  type TagDTO,
} from '@/lib/audio-utils'
import { logger } from '@/lib/logger'
import {
  convertUrlAudioReq,
  deleteAudioItemReq,
  getAudioItemReq,
  getChapterDetailsReq,
  getProcessingQueueReq,
  listAudioItemsReq,
  updateAudioItemReq,
  type ListAudioItemsResponse,
} from '@/services/api-service'
import { useUserToken, validTokenGuard } from '@/services/user-service'
import { useAudioStore, useAudioTimeSec } from '@/stores/audio-store'

const HISTORY_KEY = 'sessionConversionHistoryAtom'
const storedJson = createJSONStorage<AudioConversionDTO[]>(() => localStorage)
const asHistory = (value: unknown, empty: AudioConversionDTO[]) => (Array.isArray(value) ? value : empty)

// Anything stored that is not a list counts as an empty history.
const historyStorage: typeof storedJson = {
  ...storedJson,
  getItem: (key, empty) => asHistory(storedJson.getItem(key, empty), empty),
  subscribe: (key, callback, empty) =>
    storedJson.subscribe?.(key, (value) => callback(asHistory(value, empty)), empty) ?? (() => {}),
}

/** Every conversion requested in this profile, oldest first; emptied at sign-out. */
export const sessionConversionHistoryAtom = atomWithStorage<AudioConversionDTO[]>(HISTORY_KEY, [], historyStorage)

/**
 * Appends one record to the history as stored. The atom itself reads storage
 * only once a view shows it, so after a restart its value may still be the
 * empty start value; appending to that would drop the earlier runs' records.
 */
export const appendConversionHistoryAtom = atom(null, (_get, set, conversion: AudioConversionDTO) => {
  set(sessionConversionHistoryAtom, [...historyStorage.getItem(HISTORY_KEY, []), conversion])
})

// Key heads are written out: function names do not survive minification.
export const LIST_AUDIO_KEY = 'listAudioItemsReq'
export const PROCESSING_QUEUE_KEY = 'getProcessingQueueReq'
export const CHAPTER_DETAILS_KEY = 'getChapterDetailsReq'
export const AUDIO_ITEM_KEY = 'getAudioItemReq'

export const LIBRARY_POLL_MS = 25_000
export const AUDIO_ITEM_STALE_MS = 2 * 60 * 1000
export const EXPORT_CHAPTER_DETAILS_STALE_MS = 24 * 60 * 60 * 1000

// Polls stop while the document is hidden (the cache's default) and stale
// reads refetch when it is shown again or the network comes back.
export function listAudioQueryOptions(token: string | undefined) {
  return queryOptions({
    queryKey: [LIST_AUDIO_KEY, token],
    queryFn: () => listAudioItemsReq(validTokenGuard(token)),
    refetchInterval: LIBRARY_POLL_MS,
  })
}

export function processingQueueQueryOptions(token: string | undefined) {
  return queryOptions({
    queryKey: [PROCESSING_QUEUE_KEY, token],
    queryFn: () => getProcessingQueueReq(validTokenGuard(token)),
    refetchInterval: LIBRARY_POLL_MS,
  })
}

export function useListAudioQuery() {
  const { token, isAuthorized } = useUserToken()
  return useQuery({ ...listAudioQueryOptions(token), enabled: isAuthorized })
}

export function useProcessingQueueQuery() {
  const { token, isAuthorized } = useUserToken()
  return useQuery({ ...processingQueueQueryOptions(token), enabled: isAuthorized })
}

export function chapterDetailsQueryOptions(token: string | undefined, audioConversionId: string, chapterId: string) {
  return queryOptions({
    queryKey: [CHAPTER_DETAILS_KEY, token, audioConversionId, chapterId],
    queryFn: () => getChapterDetailsReq(validTokenGuard(token), audioConversionId, chapterId),
  })
}

export function useChapterDetailsQuery(audioConversionId: string, chapterId: string) {
  const { token } = useUserToken()
  return useQuery({
    ...chapterDetailsQueryOptions(token, audioConversionId, chapterId),
    enabled: audioConversionId !== '' && chapterId !== '',
    // Every word with its timings: fetched once and kept while the app runs.
    staleTime: Infinity,
    gcTime: Infinity,
  })
}

/** Chapter details for the notes export; shares the entry of `useChapterDetailsQuery`. */
export function fetchChapterDetailsForExport(
  client: QueryClient,
  token: string | undefined,
  audioConversionId: string,
  chapterId: string,
) {
  return client.fetchQuery({
    ...chapterDetailsQueryOptions(token, audioConversionId, chapterId),
    staleTime: EXPORT_CHAPTER_DETAILS_STALE_MS,
  })
}

export function audioItemQueryOptions(token: string | undefined, audioId: string) {
  return queryOptions({
    queryKey: [AUDIO_ITEM_KEY, token, audioId],
    queryFn: () => getAudioItemReq(validTokenGuard(token), audioId),
    staleTime: AUDIO_ITEM_STALE_MS,
  })
}

/** The current item and chapter of the player with the chapter's details. */
export function useCurrentAudioChapterDetailsQuery() {
  const audioItem = useAudioStore((state) => state.audioItem)
  const chapter = useAudioStore((state) => state.chapter)
  const query = useChapterDetailsQuery(audioItem?.audioConversionID ?? '', chapter?.chapter_id ?? '')
  return { query, audioItem, chapter }
}

/** The sentence or paragraph being narrated now, or null. */
export function useActiveText(level: ActiveTextLevel): string | null {
  const { query } = useCurrentAudioChapterDetailsQuery()
  const seconds = useAudioTimeSec()
  return findActiveText(query.data, seconds * 1000, level)
}

export function useRequestUrlAudioConversionMutation() {
  const { token } = useUserToken()
  const queryClient = useQueryClient()
  const appendHistory = useSetAtom(appendConversionHistoryAtom)
  return useMutation({
    mutationFn: (url: string) => convertUrlAudioReq(url, validTokenGuard(token)),
    // Attempted even when the web view thinks it is offline.
    networkMode: 'always',
    onSuccess: async (conversion, url) => {
      logger.log('Successfully requested converted url', url)
      appendHistory(conversion)
      await queryClient.refetchQueries({ queryKey: [PROCESSING_QUEUE_KEY] })
    },
    onError: (error) => logger.error(error),
  })
}

type ItemPatch = (item: AudioItemDTO) => AudioItemDTO | null

/**
 * Applies a confirmed change to every cached library list, then has them
 * refetched so the backend's answer is the final state.
 */
function patchCachedLists(client: QueryClient, audioId: string, change: ItemPatch): void {
  client.setQueriesData<ListAudioItemsResponse>({ queryKey: [LIST_AUDIO_KEY] }, (old) => {
    if (!old) return old
    const data: AudioItemDTO[] = []
    for (const item of old.data) {
      if (item.audioConversionID !== audioId) data.push(item)
      else {
        const changed = change(item)
        if (changed) data.push(changed)
      }
    }
    return { ...old, data }
  })
  // Not awaited: the dialog closes on the patch, the refetch follows.
  void client.invalidateQueries({ queryKey: [LIST_AUDIO_KEY] })
}

export function useRenameAudioItemMutation() {
  const { token } = useUserToken()
  const queryClient = useQueryClient()
  return useMutation({
    mutationFn: ({ audioId, title }: { audioId: string; title: string }) =>
      updateAudioItemReq(validTokenGuard(token), audioId, { title }),
    onSuccess: (_answer, { audioId, title }) => {
      logger.log('Updated audio item successfully')
      patchCachedLists(queryClient, audioId, (item) => ({ ...item, title }))
    },
    onError: (error) => logger.error(error),
  })
}

export function useUpdateAudioTagsMutation() {
  const { token } = useUserToken()
  const queryClient = useQueryClient()
  return useMutation({
    mutationFn: ({ audioId, tags }: { audioId: string; tags: TagDTO[] }) =>
      updateAudioItemReq(validTokenGuard(token), audioId, { tags }),
    onSuccess: (_answer, { audioId, tags }) => {
      logger.log('Updated audio item successfully')
      patchCachedLists(queryClient, audioId, (item) => ({ ...item, tags }))
    },
    onError: (error) => logger.error(error),
  })
}

export function useDeleteAudioItemMutation() {
  const { token } = useUserToken()
  const queryClient = useQueryClient()
  return useMutation({
    mutationFn: (audioId: string) => deleteAudioItemReq(validTokenGuard(token), audioId),
    onSuccess: (_answer, audioId) => {
      logger.log('Deleted audio item successfully')
      patchCachedLists(queryClient, audioId, () => null)
    },
    onError: (error) => logger.error(error),
  })
}
