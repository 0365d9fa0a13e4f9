import { useNavigate } from '@tanstack/react-router'
import { useAtomValue } from 'jotai'
import { useEffect, useState } from 'react'
import { SeekBar } from '@/components/audio/seek-bar'
import { togglePlayback } from '@/components/audio/player-actions'
import { CoverImgWithBackground } from '@/components/home/cover-img-with-background'
import { Spinner } from '@/components/misc/spinner'
import { Button } from '@/components/ui/button'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import { useAudioEngineState } from '@/lib/audio-engine'
import { flatChildren, isProcessingItemStatusInProgress, processingItemStatusString } from '@/lib/audio-utils'
import {
  isJustConverted,
  isRecentConversionHidden,
  latestConversion,
  recentConversionItem,
  recentConversionTitle,
  showsCoverSpinner,
  UPLOAD_SUCCESS_SHOWN_MS,
} from '@/lib/extension-utils'
import { logger } from '@/lib/logger'
import { sessionConversionHistoryAtom, useListAudioQuery, useProcessingQueueQuery } from '@/services/audio-service'
import { ensureAudioItem, useAudioStore } from '@/stores/audio-store'

/** Shows "Upload successful" for a while whenever a just-made conversion becomes the latest. */
function useUploadSuccessNotice(id: string | undefined, updatedAtMs: number | undefined): boolean {
  const [shown, setShown] = useState(false)
  useEffect(() => {
    if (id === undefined || updatedAtMs === undefined) return
    if (!isJustConverted(updatedAtMs, Date.now())) return
    setShown(true)
    const timer = setTimeout(() => setShown(false), UPLOAD_SUCCESS_SHOWN_MS)
    return () => {
      clearTimeout(timer)
      setShown(false)
    }
  }, [id, updatedAtMs])
  return shown
}

/** The latest conversion of the last hour, with its progress and play controls. */
export function RecentConversionBox() {
  const history = useAtomValue(sessionConversionHistoryAtom)
  const latest = latestConversion(history, Date.now())
  const { data: queue } = useProcessingQueueQuery()
  const { data: library } = useListAudioQuery()
  const playing = useAudioStore((state) => state.audioItem)
  const isPlaying = useAudioEngineState((state) => state.playing)
  const { loadAudio } = useAudioLoad()
  const navigate = useNavigate()
  const successShown = useUploadSuccessNotice(latest?.id, latest?.updated_at_ms)

  const queueEntry = latest ? queue?.processingQueue.find((entry) => entry.id === latest.id) : undefined
  const libraryItem = latest ? library?.data.find((item) => item.audioConversionID === latest.id) : undefined
  const parts = { playing, latest, queueEntry, libraryItem }
  if (isRecentConversionHidden(parts)) return null

  const item = recentConversionItem(parts)
  const inProgress = isProcessingItemStatusInProgress(queueEntry?.status)
  const complete = queueEntry?.status === 'complete'

  const playLibraryItem = () => {
    try {
      loadAudio(ensureAudioItem(libraryItem))
    } catch (error) {
      logger.error(error)
    }
  }
  const openInWebapp = () => {
    if (!item) return
    loadAudio(item)
    const first = flatChildren(item.audioConversion.chapters)[0]
    void navigate({
      to: '/readalong/$audioId/$chapterId',
      params: { audioId: item.audioConversionID, chapterId: first?.chapter_id ?? '' },
    })
  }

  return (
    <section aria-label="Recent conversion" className="flex flex-col gap-3 rounded-xl border p-3">
      {successShown ? <p className="text-sm font-medium text-green-600">Upload successful</p> : null}
      <div className="flex items-center gap-3">
        <div className="size-14 shrink-0 overflow-hidden rounded-md">
          {showsCoverSpinner(item, inProgress) ? (
            <div className="flex size-full items-center justify-center bg-muted" data-testid="cover-spinner">
              <Spinner className="size-6 text-primary" />
            </div>
          ) : (
            <CoverImgWithBackground src={item?.cover_img} className="size-full" />
          )}
        </div>
        <p className="line-clamp-2 min-w-0 flex-1 text-sm font-semibold">{recentConversionTitle(parts)}</p>
      </div>
      {!isPlaying && !playing ? (
        <Button size="sm" variant="outline" disabled={!complete} onClick={playLibraryItem}>
          Play
        </Button>
      ) : (
        <div className="flex items-center gap-2">
          <SeekBar showTimeLabels={false} />
          <Button size="sm" variant="outline" disabled={!complete} onClick={togglePlayback}>
            {isPlaying ? 'Pause' : 'Play'}
          </Button>
        </div>
      )}
      <Button className="w-full rounded-full" disabled={!complete} onClick={openInWebapp}>
        {inProgress ? processingItemStatusString(queueEntry?.status) : 'or listen in webapp'}
      </Button>
    </section>
  )
}
