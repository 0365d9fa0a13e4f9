import { useParams } from '@tanstack/react-router'
import { AudioLines } from 'lucide-react'
import { ReadAlongContent } from '@/components/read-along/read-along-content'
import { ReadAlongSideBar } from '@/components/read-along/read-along-side-bar'
import { ReadAlongTopBar } from '@/components/read-along/read-along-top-bar'
import { useAddressFollowsPlayer, useRouteDrivenLoad } from '@/components/read-along/route-sync'
import { type AudioItemDTO, DEFAULT_TITLE, isChapterBased } from '@/lib/audio-utils'
import { useAudioStore } from '@/stores/audio-store'

/** A single piece of audio has no chapter text to follow; it plays from the bar. */
function NoReadAlongText({ item }: { item: AudioItemDTO }) {
  return (
    <div
      className="flex h-full flex-col items-center justify-center gap-3 p-8 text-center"
      data-testid="no-read-along-text"
    >
      <AudioLines className="size-10 text-muted-foreground" />
      <h1 className="max-w-lg text-xl font-semibold text-balance">{item.title ?? DEFAULT_TITLE}</h1>
      <p className="max-w-md text-sm text-muted-foreground">
        This item is a single recording without chapters, so there is no text to read along. It keeps playing from the
        bar below.
      </p>
    </div>
  )
}

/**
 * The read-along page. It shows what the player holds; the address only
 * matters while the player is empty, and otherwise is rewritten to match.
 */
export function ReadAlongPage() {
  const params = useParams({ strict: false })
  const audioItem = useAudioStore((state) => state.audioItem)
  const chapter = useAudioStore((state) => state.chapter)

  useAddressFollowsPlayer()
  useRouteDrivenLoad(params.audioId, params.chapterId)

  let main
  if (audioItem && chapter) main = <ReadAlongContent item={audioItem} chapter={chapter} />
  else if (audioItem && !isChapterBased(audioItem)) main = <NoReadAlongText item={audioItem} />
  else main = <p className="flex h-full items-center justify-center text-muted-foreground">Loading...</p>

  return (
    <div className="grid h-full min-h-0 grid-cols-[minmax(0,1fr)_auto] grid-rows-[auto_minmax(0,1fr)] bg-background">
      <ReadAlongTopBar className="col-start-1 row-start-1" />
      <main className="col-start-1 row-start-2 min-h-0">{main}</main>
      <ReadAlongSideBar className="col-start-2 row-span-2 row-start-1" />
    </div>
  )
}
