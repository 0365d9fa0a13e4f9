import { PlusIcon, XIcon } from 'lucide-react'
import type { TagDTO } from '@/lib/audio-utils'
import { cn } from '@/lib/utils'

export interface AudioBadgeProps {
  tag: TagDTO
  onRemove?: () => void
  onAdd?: () => void
  className?: string
}

/** Dark or light label text, whichever reads better on the tag's colour. */
export function readableTextColor(hex: string): string {
  const match = /^#([0-9a-f]{6})$/i.exec(hex)
  if (!match) return '#ffffff'
  const value = parseInt(match[1], 16)
  const [r, g, b] = [(value >> 16) & 255, (value >> 8) & 255, value & 255]
  // Relative luminance by the usual weights; light colours get dark text.
  return 0.299 * r + 0.587 * g + 0.114 * b > 160 ? '#1c1c1c' : '#ffffff'
}

const actionClass =
  'inline-flex size-3.5 shrink-0 cursor-pointer items-center justify-center rounded-full hover:bg-black/20 focus-visible:outline-1 focus-visible:outline-current [&_svg]:size-3'

export function AudioBadge({ tag, onRemove, onAdd, className }: AudioBadgeProps) {
  return (
    <span
      data-tag-label={tag.label}
      data-tag-color={tag.color}
      className={cn(
        'inline-flex h-6 max-w-full shrink-0 items-center gap-1 rounded-md px-2 text-xs font-medium whitespace-nowrap',
        className,
      )}
      style={{ backgroundColor: tag.color, color: readableTextColor(tag.color) }}
    >
      {onRemove ? (
        <button
          type="button"
          aria-label={`Remove ${tag.label}`}
          className={actionClass}
          onPointerDown={(event) => event.stopPropagation()}
          onClick={(event) => {
            event.stopPropagation()
            onRemove()
          }}
        >
          <XIcon />
        </button>
      ) : null}
      <span className="truncate">{tag.label}</span>
      {onAdd ? (
        <button
          type="button"
          aria-label={`Add ${tag.label}`}
          className={actionClass}
          onClick={(event) => {
            event.stopPropagation()
            onAdd()
          }}
        >
          <PlusIcon />
        </button>
      ) : null}
    </span>
  )
}
