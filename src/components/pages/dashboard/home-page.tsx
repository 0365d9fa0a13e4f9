import { useState } from 'react'
import { AppBar } from '@/components/home/app-bar'
import { AudioListSection } from '@/components/home/audio-list-section'
import { HomeNotesColumn, useHomeNotes } from '@/components/home/home-notes-column'
import { greetingFor } from '@/lib/library-utils'
import { useFeatureFlag } from '@/stores/feature-flag-store'

const SAMPLE_CATEGORIES = ['Research papers', 'Newsletters', 'Long reads', 'Study notes', 'Reports']

/** The signed-in start page: the library, with the latest notes beside it. */
export function HomePage() {
  // Fresh on every visit: the page remounts when it is entered.
  const [search, setSearch] = useState('')
  // Drawn once; not kept current by a timer.
  const [greeting] = useState(() => greetingFor(new Date()))
  const notes = useHomeNotes()
  const [showCategories] = useFeatureFlag('SHOW_NEW_CATEGORIES')

  return (
    <div className="flex h-full min-h-0 flex-col">
      <AppBar search={search} setSearch={setSearch} />
      <div className="flex min-h-0 flex-1 flex-col px-4 pt-4 sm:px-6">
        <h1 className="hidden pb-4 text-2xl font-semibold md:block">{greeting}</h1>
        {showCategories ? (
          <div className="-mx-1 flex shrink-0 gap-3 overflow-x-auto px-1 pb-4">
            {SAMPLE_CATEGORIES.map((name) => (
              <div
                key={name}
                className="w-40 shrink-0 rounded-lg border bg-gradient-to-br from-cyan-50 to-blue-100 p-3"
              >
                <p className="text-[10px] font-semibold text-primary uppercase">New</p>
                <p className="text-sm font-medium">{name}</p>
              </div>
            ))}
          </div>
        ) : null}
        <div className="flex min-h-0 flex-1 gap-6">
          <AudioListSection search={search} isLoading={notes.isPending} />
          {notes.count > 0 ? <HomeNotesColumn /> : null}
        </div>
      </div>
    </div>
  )
}
