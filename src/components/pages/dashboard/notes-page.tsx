import { useState } from 'react'
import { AppBar } from '@/components/home/app-bar'
import { NotesList } from '@/components/notes/notes-list'

export const NOTES_PAGE_SIZE = 25

/** Every note of the user, searched through the app bar. */
export function NotesPage() {
  // Lives only while the page is shown.
  const [search, setSearch] = useState('')
  return (
    <div className="flex h-full min-h-0 flex-col">
      <AppBar search={search} setSearch={setSearch} />
      <main className="flex min-h-0 flex-1 flex-col px-4 pt-4 pb-6 sm:px-6">
        <h1 className="hidden pb-4 text-2xl font-semibold md:block">Notes</h1>
        <NotesList density="large" pageSize={NOTES_PAGE_SIZE} search={search} />
      </main>
    </div>
  )
}
