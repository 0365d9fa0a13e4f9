import { NotebookPen } from 'lucide-react'
import { Spinner } from '@/components/misc/spinner'
import { TooltipButton } from '@/components/ui/tooltip-button'
import { useAddAudioNote } from '@/hooks/add-audio-note-hook'

/** Captures the text being read as a note; its own save state drives the spinner. */
export function AddAudioNoteButton() {
  const { addAudioNote, isPending } = useAddAudioNote()
  return (
    <TooltipButton
      tooltipContent="Add Note"
      variant="ghost"
      size="icon"
      aria-label="Add Note"
      className="size-9"
      onClick={addAudioNote}
    >
      {isPending ? <Spinner className="size-5" /> : <NotebookPen className="size-5" />}
    </TooltipButton>
  )
}
