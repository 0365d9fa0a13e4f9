// The home page's notes column. It fills in with the notes service; until
// then the user has no notes to show and nothing holds up the library.

export interface HomeNotes {
  /** Notes in the pages loaded so far. */
  count: number
  /** The first page has not answered yet. */
  isPending: boolean
}

export function useHomeNotes(): HomeNotes {
  return { count: 0, isPending: false }
}

/** Shown beside the library only when the user has at least one note. */
export function HomeNotesColumn() {
  return (
    <aside aria-label="Notes" className="flex min-h-0 min-w-0 flex-1 basis-1/3 flex-col">
      <p className="text-xs font-medium tracking-wide text-muted-foreground uppercase">My</p>
      <h2 className="text-xl font-semibold">Notes</h2>
    </aside>
  )
}
