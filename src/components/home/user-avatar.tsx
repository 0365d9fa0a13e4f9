import { useNameAndEmail } from '@/services/user-service'
import { cn } from '@/lib/utils'

/** The user's two initials in a circle; there is no picture. */
export function UserAvatar({ className }: { className?: string }) {
  const { letters } = useNameAndEmail()
  return (
    <span
      aria-hidden
      className={cn(
        'inline-flex size-9 shrink-0 items-center justify-center rounded-full bg-primary/10 text-sm font-semibold text-primary select-none',
        className,
      )}
    >
      {letters}
    </span>
  )
}
