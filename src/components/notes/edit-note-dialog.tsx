import { useForm } from 'react-hook-form'
import { toast } from 'sonner'
import { CoverImgWithBackground } from '@/components/home/cover-img-with-background'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { Form, FormControl, FormField, FormItem, FormLabel } from '@/components/ui/form'
import { Input } from '@/components/ui/input'
import { ApiException } from '@/lib/exceptions'
import { formatNoteTime } from '@/lib/notes-utils'
import { useUpsertNoteMutation, type Note } from '@/services/notes-service'
import { useAudioStore } from '@/stores/audio-store'
import type { NoteDialogProps } from '@/components/notes/share-notes-dialog'

/** Edits a note's title and body; closing without saving drops the changes. */
export function EditNoteDialog({ note, open, onOpenChange }: NoteDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent className="sm:max-w-xl">
        {/* Mounted only while open, so the texts start from the note each time. */}
        <EditNoteForm note={note} close={() => onOpenChange(false)} />
      </DialogContent>
    </Dialog>
  )
}

interface NoteTexts {
  title: string
  body: string
}

function EditNoteForm({ note, close }: { note: Note; close: () => void }) {
  const cover = useAudioStore((state) => state.audioItem?.cover_img)
  const upsert = useUpsertNoteMutation()
  const form = useForm<NoteTexts>({ defaultValues: { title: note.title, body: note.body } })

  const save = form.handleSubmit(async ({ title, body }) => {
    try {
      await upsert.mutateAsync([{ ...note, title, body }])
      close()
    } catch (error) {
      toast.error(ApiException.getErrorMessage(error, 'There was an error while saving the note'))
    } finally {
      upsert.reset()
    }
  })

  return (
    <Form {...form}>
      <form onSubmit={save} className="grid gap-4">
        <div className="flex items-center gap-3 pr-6">
          <CoverImgWithBackground src={cover} className="size-14 shrink-0 overflow-hidden rounded-lg" />
          <div className="min-w-0 text-xs text-muted-foreground">
            <DialogTitle className="sr-only">Edit note</DialogTitle>
            <DialogDescription className="text-xs">Created {formatNoteTime(note.created_at_ms)}</DialogDescription>
            <p>Updated {formatNoteTime(note.updated_at_ms)}</p>
          </div>
        </div>
        <FormField
          control={form.control}
          name="title"
          render={({ field }) => (
            <FormItem>
              <FormLabel>Title</FormLabel>
              <FormControl>
                <Input {...field} autoComplete="off" />
              </FormControl>
            </FormItem>
          )}
        />
        <FormField
          control={form.control}
          name="body"
          render={({ field }) => (
            <FormItem>
              <FormLabel>Body</FormLabel>
              <FormControl>
                <textarea
                  {...field}
                  className="h-48 w-full resize-none rounded-md border border-input bg-background px-3 py-2 text-sm shadow-xs outline-none focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/25"
                />
              </FormControl>
            </FormItem>
          )}
        />
        <div className="flex justify-end">
          <Button type="submit">Save</Button>
        </div>
      </form>
    </Form>
  )
}
