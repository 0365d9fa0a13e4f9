import { useState } from 'react'
import {
  EXIT_FLOW_DIALOG_CLASS_NAME,
  ExitFlowDialog,
} from '@/components/dialogs/cancel-delete-account-flow/cancel-account-dialog'
import { DialogCloseProvider } from '@/components/dialogs/dialog-dropdown'
import { MobilePlanBox } from '@/components/plan/mobile-plan-box'
import { WebPlanBox } from '@/components/plan/web-plan-box'
import { Button } from '@/components/ui/button'
import { usePlanView } from '@/hooks/plan-view-hook'
import { trackLogCancelSubscriptionClicked } from '@/services/analytics-service'

/** The user's web and mobile subscriptions, with the way to cancel the web one. */
export function YourPlanCard() {
  const view = usePlanView()
  const [exitFlowOpen, setExitFlowOpen] = useState(false)

  const openExitFlow = () => {
    trackLogCancelSubscriptionClicked()
    setExitFlowOpen(true)
  }

  return (
    <div className="flex flex-col gap-4">
      <div className="flex min-h-10 items-center justify-between gap-4">
        <h2 className="text-xl font-semibold">Your plan</h2>
        {view.cancelButton ? (
          <Button variant="outline" className="rounded-full" onClick={openExitFlow}>
            Cancel Subscription
          </Button>
        ) : null}
      </div>
      {/* Mounted apart from the button: a finished cancellation removes the button while the flow shows its last step. */}
      <DialogCloseProvider
        open={exitFlowOpen}
        onOpenChange={setExitFlowOpen}
        contentClassName={EXIT_FLOW_DIALOG_CLASS_NAME}
      >
        <ExitFlowDialog isDeleteAccount={false} />
      </DialogCloseProvider>
      {view.web ? <WebPlanBox box={view.web} /> : null}
      {view.mobile ? (
        <>
          {view.mobile.heading ? <h2 className="pt-2 text-xl font-semibold">Your mobile plan</h2> : null}
          <MobilePlanBox box={view.mobile} />
        </>
      ) : null}
    </div>
  )
}
