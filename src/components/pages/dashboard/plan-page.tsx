import { BackButtonRow } from '@/components/misc/back-button-row'
import { MockSubscriptionSelect } from '@/components/plan/mock-subscription-select'
import { PlanExpiryBanner } from '@/components/plan/plan-expiry-banner'
import { YourPlanCard } from '@/components/plan/your-plan-card'
import { usePlanView } from '@/hooks/plan-view-hook'
import { useFeatureFlag } from '@/stores/feature-flag-store'

/** The user's subscriptions: what they pay, cancelling the web plan, and the app stores' pages. */
export function PlanPage() {
  const [mockEndpoint] = useFeatureFlag('MOCK_SUBSCRIPTION_ENDPOINT')
  const { expiry } = usePlanView()

  return (
    <main className="flex h-full min-h-0 flex-col gap-4 px-4 pt-4 pb-6 sm:px-6">
      {mockEndpoint ? <MockSubscriptionSelect /> : null}
      <BackButtonRow />
      <h1 className="text-2xl font-semibold">Plan</h1>
      <div className="-mx-1 min-h-0 flex-1 overflow-y-auto px-1">
        <div className="flex max-w-4xl flex-col gap-6 pb-2">
          <YourPlanCard />
          {expiry ? <PlanExpiryBanner when={expiry} /> : null}
        </div>
      </div>
    </main>
  )
}
