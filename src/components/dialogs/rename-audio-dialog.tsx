import { useState, type FormEvent } from 'react'
import { toast } from 'sonner'
import { useDialogClose } from '@/components/dialogs/dialog-dropdown'
import { ItemDialogRow } from '@/components/dialogs/item-dialog-header'
import { Button } from '@/components/ui/button'
import { DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { DEFAULT_TITLE, type AudioItemDTO } from '@/lib/audio-utils'
import { ApiException } from '@/lib/exceptions'
import { useRenameAudioItemMutation } from '@/services/audio-service'

export interface ItemDialogProps {
  item: AudioItemDTO
  closeAction?: () => void
}

export function RenameAudioDialog({ item, closeAction }: ItemDialogProps) {
  const { closeDialog } = useDialogClose()
  const [title, setTitle] = useState(item.title ?? DEFAULT_TITLE)
  const rename = useRenameAudioItemMutation()

  const submit = async (event: FormEvent) => {
    event.preventDefault()
    try {
      // Sent as typed, not trimmed.
      await rename.mutateAsync({ audioId: item.audioConversionID, title })
    } catch (error) {
      toast.error(ApiException.getErrorMessage(error, 'Rename audio failed'))
      return
    }
    toast.success('Update title successful')
    ;(closeAction ?? closeDialog)()
  }

  return (
    <form onSubmit={submit} className="grid gap-2">
      <DialogTitle className="sr-only">Rename</DialogTitle>
      <ItemDialogRow
        item={item}
        middle={
          <Input
            name="title"
            aria-label="Title"
            value={title}
            onChange={(event) => setTitle(event.target.value)}
            autoFocus
            className="h-9"
          />
        }
        action={<Button type="submit">Save</Button>}
      />
    </form>
  )
}
