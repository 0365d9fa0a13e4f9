import { useMemo } from 'react'
import { ErrorComponent } from '@/components/misc/error-component'
import { LoadingComponent } from '@/components/misc/loading-component'
import { Spinner } from '@/components/misc/spinner'
import { EmptyNotes } from '@/components/notes/empty-notes'
import { NoteListItem, NoteListItemSm } from '@/components/notes/note-list-item'
import { Button } from '@/components/ui/button'
import type { AudioItemDTO } from '@/lib/audio-utils'
import { ApiException } from '@/lib/exceptions'
import { useListAudioQuery } from '@/services/audio-service'
import { loadedNotes, useListNotesQuery, type Note } from '@/services/notes-service'

export interface NotesListProps {
  density: 'large' | 'small'
  pageSize: number
  /** Case-sensitive; searches the loaded notes only. */
  search?: string
}

export function filterNotes(notes: Note[], search: string): Note[] {
  if (!search) return notes
  return notes.filter((note) => note.title.includes(search) || note.body.includes(search))
}

/** All of the user's notes, page by page, in the backend's order. */
export function NotesList({ density, pageSize, search = '' }: NotesListProps) {
  const query = useListNotesQuery({ limit: pageSize })
  const library = useListAudioQuery()
  const items = useMemo(() => {
    const byId = new Map<string, AudioItemDTO>()
    for (const item of library.data?.data ?? []) byId.set(item.audioConversionID, item)
    return byId
  }, [library.data])
  const notes = useMemo(() => filterNotes(loadedNotes(query.data), search), [query.data, search])

  if (query.isPending) return <LoadingComponent className="p-8" spinnerClassName="size-8 text-primary" />
  // A failed refresh keeps the notes already shown.
  if (query.isError && !query.data) {
    return (
      <ErrorComponent header={ApiException.getErrorMessage(query.error, 'There was a problem fetching your notes.')} />
    )
  }
  if (notes.length === 0) return <EmptyNotes className="flex-1" />

  const Row = density === 'large' ? NoteListItem : NoteListItemSm
  return (
    <div className="flex min-h-0 flex-col">
      <table className="w-full table-fixed border-collapse text-sm">
        <tbody>
          {notes.map((note) => (
            <Row key={note.id} note={note} item={items.get(note.audio_conversion_id)} />
          ))}
        </tbody>
      </table>
      {query.hasNextPage ? (
        <LoadMore fetching={query.isFetchingNextPage} onPress={() => void query.fetchNextPage()} />
      ) : null}
    </div>
  )
}

export function LoadMore({ fetching, onPress }: { fetching: boolean; onPress: () => void }) {
  if (fetching) {
    return (
      <div className="flex h-10 w-full items-center justify-center">
        <Spinner className="size-5 text-primary" />
      </div>
    )
  }
  return (
    <Button variant="link" className="w-full" onClick={onPress}>
      Load more
    </Button>
  )
}
