import { LoaderCircle } from 'lucide-react'
import { cn } from '@/lib/utils'

export function Spinner({ className }: { className?: string }) {
  return <LoaderCircle aria-label="Loading" role="status" className={cn('size-4 animate-spin', className)} />
}
