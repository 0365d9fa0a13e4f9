import { ArrowRight } from 'lucide-react'
import { useAudioLoad } from '@/components/providers/audio-load-provider'
import { Button } from '@/components/ui/button'
import { type AudioItemDTO, type ChapterDTO, flatChildren } from '@/lib/audio-utils'

/** The entry after `chapter` in reading order; the first one when `chapter` is not in the item. */
export function nextChapter(item: AudioItemDTO, chapter: ChapterDTO): ChapterDTO | undefined {
  const chapters = flatChildren(item.audioConversion.chapters)
  const index = chapters.findIndex((entry) => entry.chapter_id === chapter.chapter_id)
  return chapters[index + 1]
}

/** Goes on to the next chapter at the end of the text; nothing after the last one. */
export function NextChapterChip({ item, chapter }: { item: AudioItemDTO; chapter: ChapterDTO }) {
  const { loadAudio } = useAudioLoad()
  const next = nextChapter(item, chapter)
  if (!next) return null
  return (
    <div className="flex justify-center pt-6 pb-4">
      <Button
        variant="outline"
        data-testid="next-chapter"
        className="h-auto max-w-full rounded-full py-2 pr-4 pl-5"
        onClick={() => loadAudio(item, next)}
      >
        <span className="truncate">{'Next: ' + next.title}</span>
        <ArrowRight className="size-4" />
      </Button>
    </div>
  )
}
