import { ChevronLeft } from 'lucide-react'
import { useDialogClose } from '@/components/dialogs/dialog-dropdown'
import { Button } from '@/components/ui/button'

/** The way out at the top of each exit flow step: closes the hosting dialog. */
export function ExitFlowBackButton() {
  const { closeDialog } = useDialogClose()
  return (
    <Button
      variant="ghost"
      size="sm"
      onClick={closeDialog}
      className="-ml-2 self-start px-2 text-xs font-normal text-muted-foreground lowercase"
    >
      <ChevronLeft aria-hidden className="size-4" />
      back to my audio
    </Button>
  )
}
