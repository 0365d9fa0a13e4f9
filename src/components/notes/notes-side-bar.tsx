import { Download, Plus } from 'lucide-react'
import { useMemo, useState } from 'react'
import { ErrorComponent } from '@/components/misc/error-component'
import { LoadingComponent } from '@/components/misc/loading-component'
import { Spinner } from '@/components/misc/spinner'
import { EmptyNotes } from '@/components/notes/empty-notes'
import { ExportNotesDialog, useExportChoices } from '@/components/notes/export-notes-dialog'
import { LoadMore } from '@/components/notes/notes-list'
import { NotesSidebarListItem } from '@/components/notes/notes-sidebar-list-item'
import { Button } from '@/components/ui/button'
import { useAddAudioNote } from '@/hooks/add-audio-note-hook'
import { ApiException } from '@/lib/exceptions'
import { loadedNotes, useListNotesQuery } from '@/services/notes-service'
import { useAudioStore } from '@/stores/audio-store'

/** The read-along side bar's notes panel: the notes of the item in the player. */
export function NotesSideBar() {
  const audioId = useAudioStore((state) => state.audioItem?.audioConversionID)
  if (!audioId) {
    return <p className="p-4 text-sm text-muted-foreground">Start playing an audio to see your notes.</p>
  }
  // Another item is another list: its export choices start afresh.
  return <ItemNotes key={audioId} audioId={audioId} />
}

function ItemNotes({ audioId }: { audioId: string }) {
  const query = useListNotesQuery({ audioConversionId: audioId })
  const capture = useAddAudioNote()
  const [exporting, setExporting] = useState(false)
  // Kept here so they last while the panel is on screen.
  const [choices, setChoices] = useExportChoices()
  const notes = useMemo(() => loadedNotes(query.data), [query.data])

  let body
  if (query.isPending) body = <LoadingComponent className="p-6" spinnerClassName="size-6 text-primary" />
  else if (query.isError && !query.data) {
    body = <ErrorComponent header={ApiException.getErrorMessage(query.error, 'Failed to load notes')} />
  } else if (notes.length === 0) body = <EmptyNotes />
  else {
    body = (
      <>
        {notes.map((note) => (
          <NotesSidebarListItem key={note.id} note={note} />
        ))}
        {query.hasNextPage ? (
          <LoadMore fetching={query.isFetchingNextPage} onPress={() => void query.fetchNextPage()} />
        ) : null}
      </>
    )
  }

  return (
    <div className="flex min-h-0 flex-col gap-3 p-2">
      <div className="flex gap-2">
        <Button variant="outline" size="sm" className="flex-1" onClick={capture.addAudioNote}>
          {capture.isPending ? <Spinner /> : <Plus className="size-4" />}
          Add New
        </Button>
        <Button variant="outline" size="sm" className="flex-1" onClick={() => setExporting(true)}>
          <Download className="size-4" />
          Export all notes
        </Button>
      </div>
      {body}
      <ExportNotesDialog
        notes={notes}
        open={exporting}
        onOpenChange={setExporting}
        choices={choices}
        onChoicesChange={setChoices}
      />
    </div>
  )
}
