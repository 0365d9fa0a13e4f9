import { Children, useLayoutEffect, useRef, useState, type ReactNode } from 'react'
import { cn } from '@/lib/utils'

export interface StepSequenceProps {
  /** The visible step, counted from 1. */
  current: number
  children: ReactNode
  className?: string
}

/**
 * Steps side by side, slid into view by the program only (no dragging). The
 * box takes the height of the visible step; the others are inert, so neither
 * focus nor clicks reach them.
 */
export function StepSequence({ current, children, className }: StepSequenceProps) {
  const steps = Children.toArray(children)
  const stepRefs = useRef<(HTMLDivElement | null)[]>([])
  const [height, setHeight] = useState<number>()

  useLayoutEffect(() => {
    const step = stepRefs.current[current - 1]
    if (!step) return
    const measure = () => setHeight(step.offsetHeight)
    measure()
    const observer = new ResizeObserver(measure)
    observer.observe(step)
    return () => observer.disconnect()
  }, [current])

  return (
    <div
      className={cn('overflow-hidden transition-[height] duration-300 ease-out', className)}
      // Zero means not measured yet (or no layout at all): let the content decide.
      style={{ height: height || undefined }}
    >
      <div
        className="flex items-start transition-transform duration-300 ease-out"
        style={{ transform: `translateX(-${(current - 1) * 100}%)` }}
      >
        {steps.map((step, index) => (
          <div
            key={index}
            ref={(element) => {
              stepRefs.current[index] = element
            }}
            data-step={index + 1}
            inert={index !== current - 1}
            className="w-full min-w-0 shrink-0"
          >
            {step}
          </div>
        ))}
      </div>
    </div>
  )
}
