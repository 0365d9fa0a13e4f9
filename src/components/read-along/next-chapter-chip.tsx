import { ArrowRight } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { useAudioLoad } from '@/hooks/audio-load-hook'
import { type AudioItemDTO, type ChapterDTO, nextChapter } from '@/lib/audio-utils'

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
