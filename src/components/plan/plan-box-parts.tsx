import type { ReactNode } from 'react'
import { cn } from '@/lib/utils'

/** Stands in for a value that is still on its way. */
export function PlaceholderBlock({ className }: { className?: string }) {
  return <div role="status" aria-label="Loading" className={cn('h-5 w-24 animate-pulse rounded bg-muted', className)} />
}

/** One labelled value of a plan box's details column. */
export function PlanDetailRow({ label, children }: { label: string; children?: ReactNode }) {
  return (
    <div className="flex items-center justify-between gap-6 text-sm sm:justify-end">
      <dt className="text-muted-foreground">{label}</dt>
      <dd className="min-w-24 font-medium sm:text-right">{children}</dd>
    </div>
  )
}

/** A bordered box with the plan at the left and its details at the right (stacked when narrow). */
export function PlanBox({
  label,
  plan,
  details,
  children,
}: {
  label: string
  plan: ReactNode
  details: ReactNode
  children?: ReactNode
}) {
  return (
    <section aria-label={label} className="rounded-lg border bg-card p-4 sm:p-6">
      <div className="flex flex-col gap-4 sm:flex-row sm:items-start sm:justify-between">
        <div className="min-w-0 flex-1">{plan}</div>
        <dl className="flex shrink-0 flex-col gap-2">{details}</dl>
      </div>
      {children}
    </section>
  )
}
