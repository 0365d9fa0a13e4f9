import { TriangleAlertIcon } from 'lucide-react'
import { PlanBox, PlanDetailRow } from '@/components/plan/plan-box-parts'
import { AndroidIcon, AppleLogo } from '@/components/plan/store-icons'
import { buttonVariants } from '@/components/ui/button'
import { storeTexts, type PlanView } from '@/lib/plan-text'
import { cn } from '@/lib/utils'

type Management = NonNullable<NonNullable<PlanView['mobile']>['management']>

function ManagementBlock({ management }: { management: Management }) {
  const { storeName, device } = storeTexts[management.store]
  const StoreIcon = management.store === 'apple' ? AppleLogo : AndroidIcon
  return (
    <div className="mt-4 flex flex-col gap-3 border-t pt-4">
      <p className="font-semibold">
        You can manage your payment method in the <span className="text-primary">{storeName}</span>
      </p>
      <p className="text-sm text-muted-foreground">You linked your payment via an {device} device</p>
      {management.doubleWarning ? (
        <p role="alert" className="flex items-start gap-2 rounded-md bg-amber-50 p-3 text-sm text-amber-900">
          <TriangleAlertIcon className="mt-0.5 size-4 shrink-0 text-amber-600" aria-hidden />
          You have a mobile subscription and a web app subscription. You can cancel one of these without losing any
          features.
        </p>
      ) : null}
      {/* The desktop shell hands outside addresses to the desktop's browser and keeps the interface. */}
      <a
        href={management.url}
        target="_blank"
        rel="noreferrer"
        className={cn(
          buttonVariants(),
          'w-fit rounded-full bg-foreground px-6 text-background hover:bg-foreground/90 [&_svg]:size-5',
        )}
      >
        <StoreIcon />
        Manage Subscription
      </a>
    </div>
  )
}

/** The subscription bought in a mobile app store. */
export function MobilePlanBox({ box }: { box: NonNullable<PlanView['mobile']> }) {
  return (
    <PlanBox
      label="Mobile plan"
      plan={
        <p className="flex flex-wrap items-baseline gap-x-3 text-xl font-semibold">
          <span>{box.label}</span>
          <span>{box.price}</span>
        </p>
      }
      details={
        box.status ? (
          <>
            <PlanDetailRow label="Next payment">{box.nextPayment}</PlanDetailRow>
            <PlanDetailRow label="Status">{box.status}</PlanDetailRow>
          </>
        ) : null
      }
    >
      {box.management ? <ManagementBlock management={box.management} /> : null}
    </PlanBox>
  )
}
