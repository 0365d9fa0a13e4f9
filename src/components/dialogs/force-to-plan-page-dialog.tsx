import { useNavigate } from '@tanstack/react-router'
import { LockIcon } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'

function preventClose(event: Event) {
  event.preventDefault()
}

/** Blocks every page but the plan page until the subscription is renewed. */
export function ForceToPlanPageDialog({ open }: { open: boolean }) {
  const navigate = useNavigate()

  return (
    <Dialog open={open} modal>
      <DialogContent
        showCloseButton={false}
        onEscapeKeyDown={preventClose}
        onPointerDownOutside={preventClose}
        onInteractOutside={preventClose}
        className="flex flex-col items-center gap-6 px-8 py-10 text-center sm:max-w-md"
      >
        <div className="flex size-16 items-center justify-center rounded-full bg-red-50">
          <div className="flex size-12 items-center justify-center rounded-full bg-red-100">
            <LockIcon aria-hidden className="size-6 text-red-600" />
          </div>
        </div>
        <div className="grid gap-2">
          <DialogTitle className="text-xl">Your plan is currently canceled</DialogTitle>
          <DialogDescription className="text-base">
            To continue using Orvantide, please
            <br />
            update your subscription
          </DialogDescription>
        </div>
        <Button size="lg" className="w-full rounded-full" onClick={() => void navigate({ to: '/plan' })}>
          Subscribe now
        </Button>
      </DialogContent>
    </Dialog>
  )
}
