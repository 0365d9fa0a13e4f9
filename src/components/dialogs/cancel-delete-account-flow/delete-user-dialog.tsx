import { useMemo, useState } from 'react'
import {
  ExitFlowDialog,
  EXIT_FLOW_DIALOG_CLASS_NAME,
} from '@/components/dialogs/cancel-delete-account-flow/cancel-account-dialog'
import { DialogCloseContext, type DialogCloseContextValue } from '@/components/dialogs/dialog-dropdown'
import { Button } from '@/components/ui/button'
import { DialogContent, DialogTitle } from '@/components/ui/dialog'
import { Input } from '@/components/ui/input'
import { StepSequence } from '@/components/ui/step-sequence'
import { useFeatureFlag } from '@/stores/feature-flag-store'

export interface DeleteUserDialogProps {
  /** Closes the dialog; the owner creates it anew for the next opening. */
  closeAction: () => void
}

/**
 * The confirmation before an account deletion, as the content of a dialog root
 * the owner holds. "Delete" hands over to the exit flow in deletion mode.
 */
export function DeleteUserDialog({ closeAction }: DeleteUserDialogProps) {
  const [showOtp] = useFeatureFlag('SHOW_DELETE_ACCOUNT_OTP_EMAIL')
  const [step, setStep] = useState(1)
  const [exitFlowShown, setExitFlowShown] = useState(false)

  const exitFlowClose = useMemo<DialogCloseContextValue>(
    () => ({
      closeDialog: () => {
        setExitFlowShown(false)
        setStep(1)
        closeAction()
      },
      open: exitFlowShown,
    }),
    [closeAction, exitFlowShown],
  )

  const confirm = () => (showOtp ? setStep(2) : setExitFlowShown(true))

  if (exitFlowShown) {
    return (
      <DialogContent showCloseButton={false} aria-describedby={undefined} className={EXIT_FLOW_DIALOG_CLASS_NAME}>
        <DialogCloseContext.Provider value={exitFlowClose}>
          <ExitFlowDialog isDeleteAccount />
        </DialogCloseContext.Provider>
      </DialogContent>
    )
  }

  return (
    <DialogContent showCloseButton={false} aria-describedby={undefined}>
      <StepSequence current={step}>
        <div className="flex flex-col gap-4 p-1">
          <DialogTitle>Delete my account</DialogTitle>
          <p className="text-sm text-muted-foreground">
            Are you sure you want to delete your account? This action cannot be undone.
          </p>
          <div className="grid gap-2">
            <Button variant="outline" className="w-full" onClick={closeAction}>
              Cancel
            </Button>
            <Button variant="destructive" className="w-full" onClick={confirm}>
              Delete
            </Button>
          </div>
        </div>
        {showOtp ? <OtpStep onDelete={() => setExitFlowShown(true)} /> : null}
      </StepSequence>
    </DialogContent>
  )
}

// Not wired to the backend yet: the code is not checked and nothing is resent.
function OtpStep({ onDelete }: { onDelete: () => void }) {
  return (
    <div className="flex flex-col gap-4 p-1">
      <h2 className="text-lg leading-none font-semibold">Check your email</h2>
      <p className="text-sm text-muted-foreground">We sent a four-digit code to your email address.</p>
      <label className="grid gap-1.5 text-sm font-medium">
        Code
        <Input inputMode="numeric" autoComplete="one-time-code" maxLength={4} placeholder="0000" />
      </label>
      <Button variant="link" className="self-start px-0">
        Resend code
      </Button>
      <Button variant="destructive" className="w-full" onClick={onDelete}>
        Delete
      </Button>
    </div>
  )
}
