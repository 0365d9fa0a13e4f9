import { cn } from '@/lib/utils'

export interface ErrorComponentProps {
  header: string
  message?: string
  showRefreshButton?: boolean
  className?: string
}

export function ErrorComponent({ header, message, showRefreshButton = false, className }: ErrorComponentProps) {
  return (
    <div className={cn('flex h-full w-full flex-1 items-center justify-center p-6', className)}>
      <div className="flex w-full max-w-[33rem] flex-col items-center gap-2 text-center">
        <h2 className="w-full truncate text-2xl font-bold">{header}</h2>
        {message ? <p className="line-clamp-2 w-full whitespace-pre-line text-muted-foreground">{message}</p> : null}
        {showRefreshButton ? (
          <button
            type="button"
            onClick={() => window.location.reload()}
            className="mt-4 rounded-full bg-primary px-6 py-2 text-sm font-medium text-primary-foreground hover:bg-primary/90 focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring"
          >
            Refresh
          </button>
        ) : null}
      </div>
    </div>
  )
}
