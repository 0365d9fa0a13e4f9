import logoLong from '@/assets/images/logo-long.png'
import { CoverImgWithBackground } from '@/components/home/cover-img-with-background'
import { Spinner } from '@/components/misc/spinner'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { logger } from '@/lib/logger'
import { formatNoteTime } from '@/lib/notes-utils'
import { shareText } from '@/lib/share-note'
import { useListAudioQuery } from '@/services/audio-service'
import type { Note } from '@/services/notes-service'

export interface NoteDialogProps {
  note: Note
  open: boolean
  onOpenChange: (open: boolean) => void
}

/** One note as a card, handed to the desktop's share facility on "Share". */
export function ShareNotesDialog({ note, open, onOpenChange }: NoteDialogProps) {
  const library = useListAudioQuery()
  const item = library.data?.data.find((entry) => entry.audioConversionID === note.audio_conversion_id)

  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent
        showCloseButton={false}
        className="max-w-md gap-4 border-0 bg-transparent p-0 shadow-none sm:max-w-md"
        data-testid="share-card"
      >
        <DialogDescription className="sr-only">Share this note</DialogDescription>
        <div className="flex max-h-[70vh] min-h-0 flex-col gap-5 rounded-2xl bg-gradient-to-br from-blue-100 to-slate-200 p-6 shadow-xl">
          <div className="flex items-center gap-3">
            {item ? (
              <CoverImgWithBackground src={item.cover_img} className="size-14 shrink-0 overflow-hidden rounded-lg" />
            ) : (
              <div className="flex size-14 shrink-0 items-center justify-center rounded-lg bg-white/60">
                <Spinner className="size-6 text-primary" />
              </div>
            )}
            <div className="min-w-0">
              <DialogTitle className="truncate text-base">{note.title}</DialogTitle>
              <p className="pt-1 text-xs text-muted-foreground">{formatNoteTime(note.updated_at_ms)}</p>
            </div>
          </div>
          <p className="min-h-0 flex-1 overflow-y-auto text-2xl leading-snug font-medium whitespace-pre-wrap">
            {note.body}
          </p>
          <img src={logoLong} alt="Orvantide logo" className="h-6 w-auto self-start" draggable={false} />
        </div>
        <div className="flex justify-center gap-3">
          <Button
            variant="outline"
            className="rounded-full"
            onClick={() => {
              logger.log('See on notes button clicked')
              onOpenChange(false)
            }}
          >
            See on notes
          </Button>
          <Button
            className="rounded-full px-8"
            onClick={() => {
              logger.log('Share button clicked')
              shareText({ title: note.title, text: note.body })
              // The outcome of sharing is not waited for.
              onOpenChange(false)
            }}
          >
            Share
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  )
}
