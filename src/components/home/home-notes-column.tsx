import { NotesList } from '@/components/notes/notes-list'
import { loadedNotes, useListNotesQuery } from '@/services/notes-service'

export const HOME_NOTES_PAGE_SIZE = 5

export interface HomeNotes {
  /** Notes in the pages loaded so far. */
  count: number
  /** The first page has not answered yet. */
  isPending: boolean
}

/** Same cache entry as the column's list, so the two always agree. */
export function useHomeNotes(): HomeNotes {
  const query = useListNotesQuery({ limit: HOME_NOTES_PAGE_SIZE })
  // A failed list counts no notes and holds nothing up.
  return { count: loadedNotes(query.data).length, isPending: query.isPending && query.fetchStatus !== 'idle' }
}

/** Shown beside the library only when the user has at least one note. */
export function HomeNotesColumn() {
  return (
    <aside aria-label="Notes" className="flex min-h-0 min-w-0 flex-1 basis-1/3 flex-col">
      <p className="text-xs font-medium tracking-wide text-muted-foreground uppercase">My</p>
      <h2 className="pb-2 text-xl font-semibold">Notes</h2>
      <div className="min-h-0 flex-1 overflow-y-auto">
        <NotesList density="small" pageSize={HOME_NOTES_PAGE_SIZE} />
      </div>
    </aside>
  )
}
