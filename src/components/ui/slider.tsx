import * as SliderPrimitive from '@radix-ui/react-slider'
import type { ComponentProps } from 'react'
import { cn } from '@/lib/utils'

export interface SliderProps extends ComponentProps<typeof SliderPrimitive.Root> {
  /**
   * Hand the keyboard back to the page after a mouse gesture, so the arrow
   * keys go on steering whatever the page binds them to instead of this slider.
   */
  releaseFocusOnPointerUp?: boolean
  trackClassName?: string
  rangeClassName?: string
  thumbClassName?: string
}

/** A one-handle slider; the filled part of the track shows the value. */
export function Slider({
  className,
  releaseFocusOnPointerUp = false,
  trackClassName,
  rangeClassName,
  thumbClassName,
  onPointerUp,
  ...props
}: SliderProps) {
  return (
    <SliderPrimitive.Root
      onPointerUp={(event) => {
        onPointerUp?.(event)
        const focused = document.activeElement
        if (releaseFocusOnPointerUp && focused instanceof HTMLElement && event.currentTarget.contains(focused)) {
          focused.blur()
        }
      }}
      className={cn(
        'relative flex w-full touch-none select-none items-center data-[disabled]:cursor-default data-[disabled]:opacity-60',
        className,
      )}
      {...props}
    >
      <SliderPrimitive.Track
        className={cn(
          'relative h-1.5 w-full grow cursor-pointer overflow-hidden rounded-full bg-secondary',
          trackClassName,
        )}
      >
        <SliderPrimitive.Range className={cn('absolute h-full bg-primary', rangeClassName)} />
      </SliderPrimitive.Track>
      <SliderPrimitive.Thumb
        className={cn(
          'block size-4 cursor-pointer rounded-full border-2 border-primary bg-background shadow transition-colors focus-visible:outline-none focus-visible:ring-2 focus-visible:ring-ring',
          thumbClassName,
        )}
      />
    </SliderPrimitive.Root>
  )
}
