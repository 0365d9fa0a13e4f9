import { ArrowDown } from 'lucide-react'
import { useMemo, useRef, useState, type RefObject } from 'react'
import { ErrorComponent } from '@/components/misc/error-component'
import { LoadingComponent } from '@/components/misc/loading-component'
import { ChapterText } from '@/components/read-along/chapter-text'
import { useFollowParagraph } from '@/components/read-along/follow'
import { ImagePreviewDialog } from '@/components/read-along/image-preview-dialog'
import { NextChapterChip } from '@/components/read-along/next-chapter-chip'
import { Button } from '@/components/ui/button'
import type { AudioItemDTO, ChapterDTO, ChapterDetailsDTO } from '@/lib/audio-utils'
import { ApiException } from '@/lib/exceptions'
import { buildReadAlongText } from '@/lib/read-along-text'
import { cn } from '@/lib/utils'
import { useChapterDetailsQuery } from '@/services/audio-service'
import { useAudioPrefs, type FontSize } from '@/stores/audio-store'

export const TEXT_SIZES: Record<FontSize, string> = { small: '0.875rem', medium: '1rem', large: '1.125rem' }

function Headings({ item, chapter }: { item: AudioItemDTO; chapter: ChapterDTO }) {
  if (!chapter.title && !item.title) return null
  return (
    <header className="mb-8 flex flex-col items-center gap-1 text-center">
      {chapter.title ? <h1 className="text-[1.75em] leading-tight font-bold text-balance">{chapter.title}</h1> : null}
      {item.title ? <h2 className="text-[1em] font-medium text-muted-foreground">{item.title}</h2> : null}
    </header>
  )
}

function Body({
  details,
  item,
  chapter,
  pane,
}: {
  details: ChapterDetailsDTO
  item: AudioItemDTO
  chapter: ChapterDTO
  pane: RefObject<HTMLDivElement | null>
}) {
  const fontSize = useAudioPrefs((state) => state.fontSize)
  const text = useMemo(() => {
    const probe = globalThis.__ORVANTIDE_PROBE__
    if (probe) probe.detailsAt = performance.now()
    return buildReadAlongText(details)
  }, [details])
  const [current, setCurrent] = useState<HTMLElement | null>(null)
  const [preview, setPreview] = useState<string | null>(null)
  const content = useRef<HTMLDivElement>(null)
  const { jump, jumpToCurrent } = useFollowParagraph(pane, content, current)

  return (
    <>
      <div
        ref={content}
        // Room below the end, so that the last paragraphs can be brought to the top too.
        className="mx-auto w-full max-w-[80rem] px-6 pt-8 pb-[max(6rem,40vh)] sm:px-10"
        style={{ fontSize: TEXT_SIZES[fontSize] }}
        data-font-size={fontSize}
      >
        <Headings item={item} chapter={chapter} />
        <div className="leading-[1.9] font-semibold text-foreground/90">
          <ChapterText text={text} pane={pane} onParagraph={setCurrent} onFigure={setPreview} />
        </div>
        <NextChapterChip item={item} chapter={chapter} />
      </div>
      <div className="pointer-events-none sticky bottom-0 flex justify-end overflow-hidden px-4 pb-4">
        <Button
          size="sm"
          data-testid="jump-to-current"
          data-state={jump ? 'shown' : 'hidden'}
          aria-hidden={!jump}
          tabIndex={jump ? 0 : -1}
          className={cn(
            'rounded-full shadow-md transition-[translate,opacity] duration-300',
            jump ? 'pointer-events-auto translate-y-0 opacity-100' : 'translate-y-[150%] opacity-0',
          )}
          onClick={jumpToCurrent}
        >
          <ArrowDown className="size-3.5" />
          Jump to current
        </Button>
      </div>
      <ImagePreviewDialog url={preview} onClose={() => setPreview(null)} />
    </>
  )
}

/** The text pane: the loaded chapter's text, following the audio. */
export function ReadAlongContent({ item, chapter }: { item: AudioItemDTO; chapter: ChapterDTO }) {
  const query = useChapterDetailsQuery(item.audioConversionID, chapter.chapter_id)
  const pane = useRef<HTMLDivElement>(null)

  let body
  if (query.isPending) body = <LoadingComponent spinnerClassName="size-8 text-muted-foreground" />
  else if (query.isError)
    body = <ErrorComponent header={ApiException.getErrorMessage(query.error, 'Failed to get chapter details.')} />
  else
    body = (
      // Fresh marks, preview and following for every chapter.
      <Body
        key={`${item.audioConversionID}/${chapter.chapter_id}`}
        details={query.data}
        item={item}
        chapter={chapter}
        pane={pane}
      />
    )

  return (
    <div ref={pane} data-testid="read-along-pane" className="h-full min-h-0 overflow-y-auto">
      {body}
    </div>
  )
}
