import type { ReactNode } from 'react'
import { Link } from '@tanstack/react-router'
import { ChevronLeft } from 'lucide-react'
import { cn } from '@/lib/utils'

export interface BackButtonRowProps {
  /** Sits at the right end of the row. */
  children?: ReactNode
  className?: string
}

/** The row above each account page: a way back to the library, and room for page actions. */
export function BackButtonRow({ children, className }: BackButtonRowProps) {
  return (
    <div className={cn('flex w-full items-center justify-between gap-4', className)}>
      <Link
        to="/"
        aria-label="Back"
        className="flex size-9 shrink-0 items-center justify-center rounded-full border border-border bg-background text-foreground transition-colors hover:bg-accent focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring"
      >
        <ChevronLeft className="size-5" aria-hidden />
      </Link>
      {children ? <div className="flex items-center gap-2">{children}</div> : null}
    </div>
  )
}
