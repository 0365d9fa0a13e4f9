import { useNavigate } from '@tanstack/react-router'
import { useSetAtom } from 'jotai'
import { ChevronRight, Share2, Trash2 } from 'lucide-react'
import { useState, type KeyboardEvent, type MouseEvent } from 'react'
import { toast } from 'sonner'
import { CoverImgWithBackground } from '@/components/home/cover-img-with-background'
import { Spinner } from '@/components/misc/spinner'
import { ShareNotesDialog } from '@/components/notes/share-notes-dialog'
import { useLoadAudioAndNavigate } from '@/components/providers/audio-load-provider'
import { TooltipButton } from '@/components/ui/tooltip-button'
import type { AudioItemDTO } from '@/lib/audio-utils'
import { logger } from '@/lib/logger'
import { formatNoteTime } from '@/lib/notes-utils'
import { useDeleteNoteMutation, type Note } from '@/services/notes-service'
import { readalongSidebarStateAtom } from '@/stores/read-along-side-bar-atom'

export interface NoteRowProps {
  note: Note
  /** The note's library item, when the library list holds it. */
  item: AudioItemDTO | undefined
}

/**
 * Shared by both rows. Row presses that count: inside the row's own elements only. Dialogs opened
 * from the row are portalled elsewhere in the page but still bubble here.
 */
function rowProps(note: Note, open: () => void) {
  return {
    'data-note-id': note.id,
    className:
      'cursor-pointer border-b align-middle outline-none last:border-b-0 hover:bg-accent/60 focus-visible:bg-accent',
    tabIndex: 0,
    onClick: (event: MouseEvent<HTMLElement>) => {
      if (event.currentTarget.contains(event.target as Node)) open()
    },
    onKeyDown: (event: KeyboardEvent<HTMLElement>) => {
      if (event.target === event.currentTarget && (event.key === 'Enter' || event.key === ' ')) {
        event.preventDefault()
        open()
      }
    },
  }
}

const stop = (event: MouseEvent) => event.stopPropagation()

/** A row of the notes page. */
export function NoteListItem({ note, item }: NoteRowProps) {
  const navigate = useNavigate()
  const setSidebar = useSetAtom(readalongSidebarStateAtom)
  const deletion = useDeleteNoteMutation()
  const [sharing, setSharing] = useState(false)

  // The read-along page decides what it shows: the player's item when one is loaded.
  const open = () => {
    setSidebar('notes')
    void navigate({
      to: '/readalong/$audioId/$chapterId',
      params: { audioId: note.audio_conversion_id, chapterId: note.chapter_id ?? '' },
    })
  }

  return (
    <tr {...rowProps(note, open)}>
      <td className="w-[30%] py-3 pr-3 pl-2">
        <div className="flex min-w-0 items-center gap-3">
          <CoverImgWithBackground src={item?.cover_img} className="size-10 shrink-0 overflow-hidden rounded-md" />
          <span className="line-clamp-2 font-medium break-words">{note.title}</span>
        </div>
      </td>
      <td className="px-3 py-3 text-muted-foreground">
        <span className="line-clamp-3 break-words whitespace-pre-line">{note.body}</span>
      </td>
      <td className="w-40 px-3 py-3 text-xs text-muted-foreground">{formatNoteTime(note.updated_at_ms)}</td>
      <td className="w-24 py-3 pr-2 pl-3">
        <div className="flex justify-end gap-1">
          <TooltipButton
            tooltipContent="Share"
            aria-label="Share"
            variant="ghost"
            size="icon"
            className="size-8"
            onClick={(event) => {
              stop(event)
              logger.log('Opening share dialog')
              setSharing(true)
            }}
          >
            <Share2 className="size-4" />
          </TooltipButton>
          <TooltipButton
            tooltipContent="Delete"
            aria-label="Delete"
            variant="ghost"
            size="icon"
            className="size-8 text-destructive hover:text-destructive"
            disabled={deletion.isPending}
            onClick={(event) => {
              stop(event)
              logger.log('Deleting note', note.id)
              // A failure is only logged here; the note simply stays.
              if (note.id) deletion.mutate(note.id)
            }}
          >
            {deletion.isPending ? <Spinner /> : <Trash2 className="size-4" />}
          </TooltipButton>
        </div>
        <ShareNotesDialog note={note} open={sharing} onOpenChange={setSharing} />
      </td>
    </tr>
  )
}

/** A row of the home page's notes panel. */
export function NoteListItemSm({ note, item }: NoteRowProps) {
  const setSidebar = useSetAtom(readalongSidebarStateAtom)
  const loadAndNavigate = useLoadAudioAndNavigate()

  // Opens the item at its first chapter (or as it plays), not at the note's chapter.
  const open = () => {
    setSidebar('notes')
    if (!item) {
      toast.error('Audio not found, please contact support')
      logger.error('The audio id attached to note ', note.id, 'was not found: ', note.audio_conversion_id)
      return
    }
    loadAndNavigate(item)
  }

  return (
    <tr {...rowProps(note, open)}>
      <td className="py-2.5 pr-2 pl-1">
        <div className="flex min-w-0 items-center gap-3">
          <CoverImgWithBackground src={item?.cover_img} className="size-14 shrink-0 overflow-hidden rounded-lg" />
          <div className="min-w-0">
            <p className="line-clamp-2 text-sm font-semibold break-words">{note.title}</p>
            <p className="line-clamp-2 text-xs break-words text-muted-foreground">{note.body}</p>
          </div>
        </div>
      </td>
      <td className="w-10 py-2.5 pr-1">
        <TooltipButton
          tooltipContent="Open Note"
          aria-label="Open Note"
          variant="ghost"
          size="icon"
          className="size-8"
          onClick={(event) => {
            stop(event)
            open()
          }}
        >
          <ChevronRight className="size-4" />
        </TooltipButton>
      </td>
    </tr>
  )
}
