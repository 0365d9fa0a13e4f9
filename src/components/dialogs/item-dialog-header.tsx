import type { ReactNode } from 'react'
import { CoverImgWithBackground } from '@/components/home/cover-img-with-background'
import { chapterCountText, type AudioItemDTO } from '@/lib/audio-utils'

/** The small square cover that starts every item dialog's row. */
export function SmallCover({ item }: { item: AudioItemDTO }) {
  return (
    <div className="size-12 shrink-0 overflow-hidden rounded-md">
      <CoverImgWithBackground src={item.cover_img} imgClassName="mt-[18%] h-[82%] rounded-t-sm" />
    </div>
  )
}

export function ChapterCount({ item }: { item: AudioItemDTO }) {
  return <p className="text-xs text-muted-foreground">{chapterCountText(item)}</p>
}

/** Cover, a middle column (title or field, then the chapter count) and the action button. */
export function ItemDialogRow({ item, middle, action }: { item: AudioItemDTO; middle: ReactNode; action: ReactNode }) {
  return (
    <div className="flex items-center gap-3">
      <SmallCover item={item} />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        {middle}
        <ChapterCount item={item} />
      </div>
      {action}
    </div>
  )
}
