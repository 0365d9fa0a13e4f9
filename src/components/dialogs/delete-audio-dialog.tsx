import { toast } from 'sonner'
import { useDialogClose } from '@/components/dialogs/dialog-dropdown'
import { ItemDialogRow } from '@/components/dialogs/item-dialog-header'
import type { ItemDialogProps } from '@/components/dialogs/rename-audio-dialog'
import { Button } from '@/components/ui/button'
import { DialogTitle } from '@/components/ui/dialog'
import { DEFAULT_TITLE } from '@/lib/audio-utils'
import { ApiException } from '@/lib/exceptions'
import { useDeleteAudioItemMutation } from '@/services/audio-service'

/** The dialog is the confirmation: one press deletes. */
export function DeleteAudioDialog({ item, closeAction }: ItemDialogProps) {
  const { closeDialog } = useDialogClose()
  const remove = useDeleteAudioItemMutation()

  const onDelete = async () => {
    try {
      await remove.mutateAsync(item.audioConversionID)
    } catch (error) {
      toast.error(ApiException.getErrorMessage(error))
      return
    }
    ;(closeAction ?? closeDialog)()
  }

  return (
    <ItemDialogRow
      item={item}
      middle={<DialogTitle className="truncate text-base font-semibold">{item.title ?? DEFAULT_TITLE}</DialogTitle>}
      action={
        <Button variant="destructive" onClick={onDelete}>
          Delete
        </Button>
      }
    />
  )
}
