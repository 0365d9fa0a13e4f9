import { Download, Pencil, Share2, Trash2 } from 'lucide-react'
import { useMemo, useState } from 'react'
import { toast } from 'sonner'
import { Spinner } from '@/components/misc/spinner'
import { EditNoteDialog } from '@/components/notes/edit-note-dialog'
import { ExportNotesDialog, useExportChoices } from '@/components/notes/export-notes-dialog'
import { ShareNotesDialog } from '@/components/notes/share-notes-dialog'
import { TooltipButton } from '@/components/ui/tooltip-button'
import { ApiException } from '@/lib/exceptions'
import { cn } from '@/lib/utils'
import { useDeleteNoteMutation, type Note } from '@/services/notes-service'

type OpenDialog = 'edit' | 'share' | 'export' | null

/** A note card of the read-along notes panel. */
export function NotesSidebarListItem({ note }: { note: Note }) {
  const [dialog, setDialog] = useState<OpenDialog>(null)
  const [choices, setChoices] = useExportChoices()
  const deletion = useDeleteNoteMutation()
  const justThisNote = useMemo(() => [note], [note])
  const openChange = (which: Exclude<OpenDialog, null>) => (open: boolean) => setDialog(open ? which : null)

  const remove = () => {
    if (!note.id) return
    deletion.mutate(note.id, {
      onError: (error) => toast.error(ApiException.getErrorMessage(error, 'Error deleting note')),
    })
  }

  return (
    <article data-note-id={note.id} className="rounded-lg border bg-background p-3 shadow-xs">
      <h3 className="text-sm font-bold break-words">{note.title}</h3>
      <p className="pt-1 text-sm break-words whitespace-pre-line text-muted-foreground">{note.body}</p>
      <div className="-mb-1 flex items-center gap-0.5 pt-2">
        <CardButton label="Edit" onClick={() => setDialog('edit')}>
          <Pencil className="size-4" />
        </CardButton>
        <CardButton label="Share" onClick={() => setDialog('share')}>
          <Share2 className="size-4" />
        </CardButton>
        <CardButton label="Export" onClick={() => setDialog('export')}>
          <Download className="size-4" />
        </CardButton>
        <CardButton
          label="Delete"
          className="ml-auto text-destructive hover:text-destructive"
          disabled={deletion.isPending}
          onClick={remove}
        >
          {deletion.isPending ? <Spinner /> : <Trash2 className="size-4" />}
        </CardButton>
      </div>
      <EditNoteDialog note={note} open={dialog === 'edit'} onOpenChange={openChange('edit')} />
      <ShareNotesDialog note={note} open={dialog === 'share'} onOpenChange={openChange('share')} />
      <ExportNotesDialog
        notes={justThisNote}
        open={dialog === 'export'}
        onOpenChange={openChange('export')}
        choices={choices}
        onChoicesChange={setChoices}
      />
    </article>
  )
}

function CardButton({
  label,
  className,
  ...props
}: { label: string } & Omit<Parameters<typeof TooltipButton>[0], 'tooltipContent'>) {
  return (
    <TooltipButton
      tooltipContent={label}
      aria-label={label}
      variant="ghost"
      size="icon"
      className={cn('size-8', className)}
      {...props}
    />
  )
}
