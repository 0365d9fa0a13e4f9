import { Spinner } from '@/components/misc/spinner'
import { cn } from '@/lib/utils'

export function LoadingComponent({ className, spinnerClassName }: { className?: string; spinnerClassName?: string }) {
  return (
    <div className={cn('flex h-full w-full flex-1 items-center justify-center', className)}>
      <Spinner className={spinnerClassName} />
    </div>
  )
}
