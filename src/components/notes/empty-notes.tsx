import { NotebookPen } from 'lucide-react'
import { cn } from '@/lib/utils'

export function EmptyNotes({ className }: { className?: string }) {
  return (
    <div className={cn('flex flex-col items-center justify-center gap-2 p-6 text-center', className)}>
      <NotebookPen aria-hidden className="size-10 text-muted-foreground" />
      <p className="font-semibold">No notes available</p>
      <p className="max-w-xs text-sm text-muted-foreground">
        You can create a note by accessing your file and clicking on the{' '}
        <span className="text-primary">Notes icon</span>
      </p>
    </div>
  )
}
