import { ChevronRight } from 'lucide-react'
import { useEffect, useReducer } from 'react'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import { useAudioEngineState } from '@/lib/audio-engine'
import { flatChildren, getAudioDurationMs, isChapterBased } from '@/lib/audio-utils'
import { formatTime } from '@/lib/string-utils'
import { trackLogSkipToChapter } from '@/services/analytics-service'
import { useAudioStore } from '@/stores/audio-store'

function Message({ children }: { children: string }) {
  return <p className="px-4 py-8 text-center text-sm text-muted-foreground">{children}</p>
}

/** The loaded item's chapters in reading order, flat; pressing one plays it. */
export function ChaptersSideBar() {
  const { loadAudio } = useAudioLoad()
  const item = useAudioStore((state) => state.audioItem)
  // The play bar remembers a chapter's real length once the engine knows it,
  // in an effect of the same update: draw again after that.
  const duration = useAudioEngineState((state) => state.duration)
  const [, redraw] = useReducer((n: number) => n + 1, 0)
  useEffect(() => redraw(), [duration])

  if (!item) return <Message>No audio playing</Message>
  if (!isChapterBased(item)) return <Message>No chapters</Message>

  return (
    <ol className="flex flex-col gap-1 p-2">
      {flatChildren(item.audioConversion.chapters).map((chapter, i) => (
        <li key={`${i}-${chapter.chapter_id}`}>
          <button
            type="button"
            data-chapter-id={chapter.chapter_id}
            className="group flex w-full cursor-pointer items-center gap-3 rounded-lg px-3 py-2.5 text-left transition-colors outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring"
            onClick={() => {
              loadAudio(item, chapter)
              trackLogSkipToChapter()
            }}
          >
            <span className="flex min-w-0 flex-1 flex-col gap-0.5">
              <span className="flex items-baseline justify-between gap-2 text-xs text-muted-foreground">
                <span className="font-medium">{`Chapter ${i + 1}`}</span>
                <span className="tabular-nums">{formatTime(getAudioDurationMs(item, chapter) / 1000)}</span>
              </span>
              <span className="truncate text-sm font-medium" title={chapter.title}>
                {chapter.title}
              </span>
            </span>
            <ChevronRight className="size-4 shrink-0 text-muted-foreground transition-transform group-hover:translate-x-0.5" />
          </button>
        </li>
      ))}
    </ol>
  )
}
