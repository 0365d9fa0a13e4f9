import { useId, useState } from 'react'
import { toast } from 'sonner'
import logoLong from '@/assets/images/logo-long.png'
import { ExitFlowBackButton } from '@/components/dialogs/cancel-delete-account-flow/exit-flow-back-button'
import { useDialogClose } from '@/components/dialogs/dialog-dropdown'
import { Spinner } from '@/components/misc/spinner'
import { Button } from '@/components/ui/button'
import { DialogTitle } from '@/components/ui/dialog'
import { StepSequence } from '@/components/ui/step-sequence'
import { useDeleteAccountMutation } from '@/hooks/delete-account-hook'
import { useCancelStripeMutation } from '@/services/subscription-service'

/** Width for a dialog hosting the exit flow; the default dialog is too narrow for it. */
export const EXIT_FLOW_DIALOG_CLASS_NAME = 'max-h-[calc(100%-2rem)] overflow-y-auto sm:max-w-2xl'

export const exitFlowTexts = {
  cancel: {
    heading: 'Why are you canceling?',
    exitButton: 'Cancel subscription',
    success: 'Subscription canceled',
    failure: 'Error canceling, please contact support',
  },
  delete: {
    heading: 'Why are you deleting your account?',
    exitButton: 'Delete account',
    success: 'Account deleted',
    failure: 'Error deleting account, please contact support',
  },
} as const

export interface ExitFlowDialogProps {
  isDeleteAccount: boolean
}

/**
 * The exit flow: asks why the user leaves, then cancels the web subscription or
 * deletes the account. The survey goes with the change (see the mutations).
 */
export function ExitFlowDialog({ isDeleteAccount }: ExitFlowDialogProps) {
  const { closeDialog, open } = useDialogClose()
  const [exitReason, setExitReason] = useState('')
  const [step, setStep] = useState(1)
  const cancelSubscription = useCancelStripeMutation()
  const deleteAccount = useDeleteAccountMutation()
  const mutation = isDeleteAccount ? deleteAccount : cancelSubscription
  const texts = isDeleteAccount ? exitFlowTexts.delete : exitFlowTexts.cancel
  const headingId = useId()

  // A host may keep this mounted while closed: start over whenever it closes.
  const [wasOpen, setWasOpen] = useState(open)
  if (open !== wasOpen) {
    setWasOpen(open)
    if (open === false) {
      setExitReason('')
      setStep(1)
    }
  }

  const leave = async () => {
    try {
      await mutation.mutateAsync({ cancelReason: exitReason, likedFeatures: '' })
    } catch {
      toast.error(texts.failure)
      return
    }
    toast.success(texts.success)
    // Deletion has no further step: the sign-out already took the user to the sign-in page.
    if (!isDeleteAccount) setStep(2)
  }

  return (
    <div className="grid min-w-0 gap-4">
      <DialogTitle className="sr-only">{isDeleteAccount ? 'Delete account' : 'Cancel subscription'}</DialogTitle>
      <img src={logoLong} alt="Orvantide logo" className="h-7 w-auto justify-self-start" />
      <StepSequence current={step}>
        <div className="flex flex-col gap-4 p-1">
          <ExitFlowBackButton />
          <h2 id={headingId} className="text-2xl font-semibold">
            {texts.heading}
          </h2>
          <textarea
            aria-labelledby={headingId}
            value={exitReason}
            onChange={(event) => setExitReason(event.target.value)}
            placeholder="Knowing what we did wrong will help us make the app better."
            rows={5}
            className="min-h-28 w-full resize-y rounded-md border border-input bg-background px-3 py-2 text-sm shadow-xs outline-none placeholder:text-muted-foreground focus-visible:border-ring focus-visible:ring-2 focus-visible:ring-ring/25"
          />
          <p className="text-sm text-muted-foreground">Please write at least 30 characters</p>
          <div className="grid grid-cols-2 gap-3">
            <Button variant="outline" onClick={closeDialog}>
              Nevermind
            </Button>
            <Button variant="destructive" disabled={mutation.isPending} onClick={leave}>
              {mutation.isPending ? (
                <span aria-hidden className="contents">
                  <Spinner />
                </span>
              ) : null}
              {texts.exitButton}
            </Button>
          </div>
        </div>
        {isDeleteAccount ? null : (
          <div className="flex flex-col gap-4 p-1">
            <ExitFlowBackButton />
            <h2 className="text-2xl font-semibold">Your subscription has been canceled</h2>
            <div className="text-sm leading-relaxed">
              <p>Thanks for giving us a try! We hope you’ll come back in the future 👋</p>
              <br />
              <p>
                NOTE: If you have an app store subscription, please make sure it’s canceled as well.{' '}
                <strong>We can’t cancel mobile app store subscriptions on your behalf.</strong>
              </p>
            </div>
            <Button className="w-full" onClick={closeDialog}>
              Back to Home
            </Button>
          </div>
        )}
      </StepSequence>
    </div>
  )
}
