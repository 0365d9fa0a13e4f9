import { ErrorComponent } from '@/components/misc/error-component'
import { PlaceholderBlock, PlanBox, PlanDetailRow } from '@/components/plan/plan-box-parts'
import { ApiException } from '@/lib/exceptions'
import type { NextPayment, PlanView } from '@/lib/plan-text'

function NextPaymentValue({ value }: { value: NextPayment }) {
  if (value.kind === 'placeholder') return <PlaceholderBlock className="ml-auto" />
  if (value.kind === 'blank') return null
  return <>{value.text}</>
}

function WebPlan({ plan }: { plan: NonNullable<PlanView['web']>['plan'] }) {
  switch (plan.kind) {
    case 'loading':
      return (
        <div className="flex flex-col gap-2">
          <PlaceholderBlock className="h-7 w-40" />
          <PlaceholderBlock className="w-28" />
        </div>
      )
    case 'error':
      return (
        <ErrorComponent
          header=""
          message={ApiException.getErrorMessage(plan.error)}
          className="items-start justify-start p-0"
        />
      )
    case 'none':
      return <p className="text-xl font-semibold">No plan</p>
    case 'plan':
      return (
        <div className="flex flex-col gap-1">
          <p className="flex flex-wrap items-baseline gap-x-3 text-xl font-semibold">
            <span>{plan.texts.label}</span>
            <span>{plan.texts.price}</span>
          </p>
          {plan.texts.monthly ? (
            <p className="text-sm text-muted-foreground">
              {plan.texts.monthly} {plan.texts.note}
            </p>
          ) : null}
        </div>
      )
  }
}

/** The subscription paid on the web. */
export function WebPlanBox({ box }: { box: NonNullable<PlanView['web']> }) {
  return (
    <PlanBox
      label="Web plan"
      plan={<WebPlan plan={box.plan} />}
      details={
        <>
          <PlanDetailRow label="Next payment">
            <NextPaymentValue value={box.nextPayment} />
          </PlanDetailRow>
          <PlanDetailRow label="Status">{box.status}</PlanDetailRow>
        </>
      }
    />
  )
}
