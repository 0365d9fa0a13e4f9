import { Link } from '@tanstack/react-router'
import { CoverImgWithBackground } from '@/components/home/cover-img-with-background'
import { DEFAULT_TITLE } from '@/lib/audio-utils'
import { cn } from '@/lib/utils'
import { useAudioStore } from '@/stores/audio-store'

const linkClass =
  'flex min-w-0 items-center gap-3 rounded-md p-1 outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring'

/** What is loaded: cover, title and chapter; leads to its read-along page. */
export function AudioPreview({ className }: { className?: string }) {
  const audioItem = useAudioStore((state) => state.audioItem)
  const chapter = useAudioStore((state) => state.chapter)
  const title = audioItem ? (audioItem.title ?? DEFAULT_TITLE) : ''

  const body = (
    <>
      <CoverImgWithBackground
        src={audioItem?.cover_img ?? ''}
        className="size-12 shrink-0 rounded-md"
        imgClassName="rounded-t-sm"
      />
      <div className="flex min-w-0 flex-col justify-center" data-testid="audio-preview-text">
        {audioItem ? (
          <>
            <span className="truncate text-sm font-semibold" title={title} data-testid="audio-preview-title">
              {title}
            </span>
            <span className="truncate text-xs text-muted-foreground" data-testid="audio-preview-chapter">
              {chapter?.title ?? ''}
            </span>
          </>
        ) : (
          <span className="line-clamp-2 text-sm leading-5 font-semibold" data-testid="audio-preview-title">
            Start by uploading a file
          </span>
        )}
      </div>
    </>
  )

  if (audioItem && chapter) {
    return (
      <Link
        to="/readalong/$audioId/$chapterId"
        params={{ audioId: audioItem.audioConversionID, chapterId: chapter.chapter_id }}
        className={cn(linkClass, className)}
      >
        {body}
      </Link>
    )
  }
  return (
    <Link to="/" className={cn(linkClass, className)}>
      {body}
    </Link>
  )
}
