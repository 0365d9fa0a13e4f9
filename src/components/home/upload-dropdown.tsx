import { FileTextIcon, LinkIcon, MailIcon, UploadIcon } from 'lucide-react'
import { memo } from 'react'
import { DialogDropdown, DialogItem } from '@/components/dialogs/dialog-dropdown'
import { ForwardEmailDialog } from '@/components/dialogs/forward-email-dialog'
import { LinkWebDialog } from '@/components/dialogs/link-web-dialog'
import { UploadFileDialog } from '@/components/dialogs/upload-file-dialog'
import { Button } from '@/components/ui/button'
import { trackLogUploadAudioInteraction, type UploadLocation } from '@/services/analytics-service'

// Recorded on opening only, never on closing.
function onOpened(location: UploadLocation, interaction: 'drop_down_opened' | 'dialog_opened') {
  return (open: boolean) => {
    if (open) trackLogUploadAudioInteraction({ location, interaction })
  }
}

/** The add-content menu of the app bar; each entry opens its intake dialog. */
// Memoised: the app bar re-renders on every keystroke in the search field.
export const UploadDropdown = memo(function UploadDropdown() {
  return (
    <DialogDropdown
      onOpenChange={onOpened('app_bar_btn_drop_down', 'drop_down_opened')}
      contentProps={{ align: 'end', className: 'min-w-56' }}
      trigger={
        <Button aria-label="Add content" className="hidden h-9 rounded-full px-3 sm:inline-flex md:px-4">
          <UploadIcon className="size-4" />
          <span className="hidden md:inline">Start listening to your docs</span>
        </Button>
      }
    >
      <DialogItem
        onOpenChange={onOpened('upload_file_dialog', 'dialog_opened')}
        triggerChildren={
          <>
            <FileTextIcon /> Upload a file
          </>
        }
      >
        <UploadFileDialog />
      </DialogItem>
      <DialogItem
        onOpenChange={onOpened('link_dialog', 'dialog_opened')}
        triggerChildren={
          <>
            <LinkIcon /> Link to web page or PDF
          </>
        }
      >
        <LinkWebDialog />
      </DialogItem>
      <DialogItem
        onOpenChange={onOpened('forward_email_dialog', 'dialog_opened')}
        triggerChildren={
          <>
            <MailIcon /> Forward an email
          </>
        }
      >
        <ForwardEmailDialog />
      </DialogItem>
    </DialogDropdown>
  )
})
