import type { ReactNode } from 'react'
import { Button, type ButtonProps } from '@/components/ui/button'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { cn } from '@/lib/utils'

export interface TooltipButtonProps extends ButtonProps {
  tooltipContent: ReactNode
  /** Off gives the bare button. */
  tooltipEnabled?: boolean
  /** Forces the tooltip open or shut; left out, hover and focus decide. */
  tooltipOpen?: boolean
  tooltipSide?: 'top' | 'right' | 'bottom' | 'left'
}

export function TooltipButton({
  tooltipContent,
  tooltipEnabled = true,
  tooltipOpen,
  tooltipSide,
  ...buttonProps
}: TooltipButtonProps) {
  const button = <Button {...buttonProps} />
  if (!tooltipEnabled) return button
  return (
    <Tooltip open={tooltipOpen}>
      <TooltipTrigger asChild>{button}</TooltipTrigger>
      <TooltipContent side={tooltipSide}>{tooltipContent}</TooltipContent>
    </Tooltip>
  )
}

export interface TooltipToggleProps extends Omit<ButtonProps, 'onChange'> {
  tooltipContent: ReactNode
  pressed: boolean
  onPressedChange: (pressed: boolean) => void
  tooltipSide?: 'top' | 'right' | 'bottom' | 'left'
}

/** A two-state button; the pressed state is shown by its background. */
export function TooltipToggle({
  tooltipContent,
  pressed,
  onPressedChange,
  tooltipSide,
  className,
  onClick,
  ...buttonProps
}: TooltipToggleProps) {
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <Button
          variant="ghost"
          aria-pressed={pressed}
          data-state={pressed ? 'on' : 'off'}
          className={cn('data-[state=on]:bg-accent data-[state=on]:text-primary', className)}
          onClick={(event) => {
            onClick?.(event)
            if (!event.defaultPrevented) onPressedChange(!pressed)
          }}
          {...buttonProps}
        />
      </TooltipTrigger>
      <TooltipContent side={tooltipSide}>{tooltipContent}</TooltipContent>
    </Tooltip>
  )
}
