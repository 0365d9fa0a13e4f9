import { Moon } from 'lucide-react'
import { Button } from '@/components/ui/button'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuLabel,
  DropdownMenuRadioGroup,
  DropdownMenuRadioItem,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { type SleepTimer, SLEEP_TIMER_MINUTES, testSleepTimerMinutes } from '@/lib/sleep-timer'
import { formatTime } from '@/lib/string-utils'
import { setSleepTimer, useSleepTimer } from '@/stores/sleep-timer-store'

/** The menu's value for a timer: "off", "end-of-chapter" or the minutes chosen. */
export function sleepTimerMenuValue(timer: SleepTimer): string {
  if (timer.kind === 'at') return timer.minutes === undefined ? '' : String(timer.minutes)
  return timer.kind
}

/** Time left as the button shows it, in whole seconds rounded up. */
export function sleepTimerLeftLabel(remainingMs: number | null): string | null {
  return remainingMs === null ? null : formatTime(Math.ceil(Math.max(0, remainingMs) / 1000))
}

export function SleepTimerButton() {
  const testMinutes = testSleepTimerMinutes()
  const timer = useSleepTimer((state) => state.timer)
  // The store ticks four times a second; the button redraws only when the shown second changes.
  const left = useSleepTimer((state) => sleepTimerLeftLabel(state.remainingMs))
  const running = timer.kind !== 'off'
  const label = !running ? 'Sleep timer' : left === null ? 'Sleep timer, end of chapter' : `Sleep timer, ${left} left`
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <Button
          variant="ghost"
          aria-label={label}
          title={label}
          data-testid="sleep-timer"
          // Narrower than 1024 px the bar has no room for the countdown beside
          // the seek bar's times: the filled moon says it runs, the menu says how long.
          className={running ? 'size-9 tabular-nums lg:w-auto lg:gap-1.5 lg:px-2' : 'size-9'}
          size="icon"
        >
          <Moon className={running ? 'size-5 fill-current' : 'size-5'} />
          {running && left !== null ? (
            <span data-testid="sleep-timer-left" className="hidden lg:inline">
              {left}
            </span>
          ) : null}
        </Button>
      </DropdownMenuTrigger>
      <DropdownMenuContent side="top" align="end">
        <DropdownMenuLabel className="tabular-nums">
          {running && left !== null ? `Sleep timer · ${left} left` : 'Sleep timer'}
        </DropdownMenuLabel>
        <DropdownMenuRadioGroup
          value={sleepTimerMenuValue(timer)}
          onValueChange={(value) =>
            setSleepTimer(value === 'off' || value === 'end-of-chapter' ? value : Number(value))
          }
        >
          <DropdownMenuRadioItem value="off">Off</DropdownMenuRadioItem>
          {SLEEP_TIMER_MINUTES.map((minutes) => (
            <DropdownMenuRadioItem key={minutes} value={String(minutes)}>
              {minutes} minutes
            </DropdownMenuRadioItem>
          ))}
          <DropdownMenuRadioItem value="end-of-chapter">End of chapter</DropdownMenuRadioItem>
          {testMinutes === null ? null : (
            <DropdownMenuRadioItem value={String(testMinutes)}>
              {Math.round(testMinutes * 60)} seconds
            </DropdownMenuRadioItem>
          )}
        </DropdownMenuRadioGroup>
      </DropdownMenuContent>
    </DropdownMenu>
  )
}
