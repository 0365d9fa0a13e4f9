import { CheckIcon, CopyIcon, MailIcon } from 'lucide-react'
import { useEffect, useRef, useState } from 'react'
import { DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { Label } from '@/components/ui/label'
import { TooltipButton } from '@/components/ui/tooltip-button'
import { MAIL_IN_EMAIL } from '@/lib/env'
import { logger } from '@/lib/logger'
import { trackLogUploadAudioInteraction } from '@/services/analytics-service'

export const COPIED_TOOLTIP_MS = 1000

function recordCopy() {
  trackLogUploadAudioInteraction({ location: 'forward_email_dialog', interaction: 'forward_email_copied' })
}

export function ForwardEmailDialog() {
  const [copied, setCopied] = useState(false)
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined)
  useEffect(() => () => clearTimeout(timer.current), [])

  const copy = async () => {
    recordCopy()
    try {
      await navigator.clipboard.writeText(MAIL_IN_EMAIL)
    } catch (error) {
      // Refused by the web view: no confirmation, nothing else.
      logger.error(error)
      return
    }
    setCopied(true)
    clearTimeout(timer.current)
    timer.current = setTimeout(() => setCopied(false), COPIED_TOOLTIP_MS)
  }

  return (
    <div className="grid min-w-0 gap-4">
      <div className="flex flex-col items-start gap-2">
        <span className="flex size-10 items-center justify-center rounded-full bg-primary/10 text-primary">
          <MailIcon aria-hidden className="size-5" />
        </span>
        <DialogTitle>Forward an email</DialogTitle>
        <p className="text-sm text-muted-foreground">
          We&apos;ll turn emails and newsletters into audio.
          <br />
          Attachments aren&apos;t supported yet.
        </p>
      </div>
      <div className="grid gap-1.5">
        <Label htmlFor="forward-email-address">Email to</Label>
        <div className="flex items-center gap-2">
          <Input id="forward-email-address" readOnly value={MAIL_IN_EMAIL} onCopy={recordCopy} />
          <TooltipButton
            tooltipContent={copied ? 'Copied!' : 'Copy'}
            tooltipOpen={copied ? true : undefined}
            variant="outline"
            size="icon"
            aria-label="Copy"
            className="size-10"
            onClick={copy}
          >
            {copied ? <CheckIcon className="size-4" /> : <CopyIcon className="size-4" />}
          </TooltipButton>
        </div>
      </div>
    </div>
  )
}
