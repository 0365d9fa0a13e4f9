import { useAtomValue } from 'jotai'
import { useRef } from 'react'
import { NotesSideBar } from '@/components/notes/notes-side-bar'
import { ChaptersSideBar } from '@/components/read-along/chapters-side-bar'
import { cn } from '@/lib/utils'
import { readalongSidebarStateAtom } from '@/stores/read-along-side-bar-atom'

/** The chapters or notes beside the text; its width animates open and shut. */
export function ReadAlongSideBar({ className }: { className?: string }) {
  const state = useAtomValue(readalongSidebarStateAtom)
  // While closing, the panel that was open stays drawn as it slides away.
  const shown = useRef<'chapters' | 'notes'>('chapters')
  if (state !== 'closed') shown.current = state
  const panel = shown.current
  const open = state !== 'closed'

  return (
    <aside
      aria-label={panel === 'chapters' ? 'Chapters' : 'Notes'}
      aria-hidden={!open}
      inert={!open}
      data-state={state}
      data-testid="read-along-side-bar"
      className={cn(
        'h-full min-h-0 overflow-hidden bg-background transition-[width] duration-300 ease-in-out',
        open ? 'w-[22.75rem] border-l' : 'w-0',
        className,
      )}
    >
      <div className="flex h-full w-[22.75rem] flex-col">
        {/* As tall as the top bar beside it, so their lower edges meet. */}
        <h2 className="flex h-14 shrink-0 items-center border-b px-5 text-lg font-semibold">
          {panel === 'chapters' ? 'Chapters' : 'Notes'}
        </h2>
        <div className="min-h-0 flex-1 overflow-y-auto">
          {panel === 'chapters' ? <ChaptersSideBar /> : <NotesSideBar />}
        </div>
      </div>
    </aside>
  )
}
