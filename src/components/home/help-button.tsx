import { BugIcon, CircleHelpIcon, MailIcon } from 'lucide-react'
import { memo } from 'react'
import { useUsersnapApi } from '@/components/providers/usersnap-provider'
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuTrigger } from '@/components/ui/dropdown-menu'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { TooltipButton } from '@/components/ui/tooltip-button'
import { SUPPORT_EMAIL, USERSNAP_PROJECT_API_KEY } from '@/lib/env'
import { logger } from '@/lib/logger'
import { Button } from '@/components/ui/button'

export const SUPPORT_MAIL_LINK = `mailto:${SUPPORT_EMAIL}`

// A link the desktop hands to its mail program.
function mailSupport() {
  window.location.href = SUPPORT_MAIL_LINK
}

const iconButtonClass = 'size-9 rounded-full'

/** Support contact; with the feedback widget loaded, also bug reports. */
// Memoised: the app bar re-renders on every keystroke in the search field.
export const HelpButton = memo(function HelpButton() {
  const usersnap = useUsersnapApi()

  if (!usersnap) {
    return (
      <TooltipButton
        tooltipContent="Support"
        variant="outline"
        size="icon"
        aria-label="Support"
        className={iconButtonClass}
        onClick={mailSupport}
      >
        <CircleHelpIcon className="size-4" />
      </TooltipButton>
    )
  }

  const reportBug = () => {
    usersnap
      .show(USERSNAP_PROJECT_API_KEY)
      .then((widget) => widget.open())
      .catch((error: unknown) => logger.error('Error opening feedback widget:', error))
  }

  return (
    <DropdownMenu modal={false}>
      <Tooltip>
        <TooltipTrigger asChild>
          <DropdownMenuTrigger asChild>
            <Button variant="outline" size="icon" aria-label="Support" className={iconButtonClass}>
              <CircleHelpIcon className="size-4" />
            </Button>
          </DropdownMenuTrigger>
        </TooltipTrigger>
        <TooltipContent>Support</TooltipContent>
      </Tooltip>
      <DropdownMenuContent align="end">
        <DropdownMenuItem onSelect={mailSupport}>
          <MailIcon /> Contact Support
        </DropdownMenuItem>
        <DropdownMenuItem onSelect={reportBug}>
          <BugIcon /> Report a bug
        </DropdownMenuItem>
      </DropdownMenuContent>
    </DropdownMenu>
  )
})
