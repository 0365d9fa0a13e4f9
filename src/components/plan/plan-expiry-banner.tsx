import { TriangleAlertIcon } from 'lucide-react'

/** Tells a user with a cancelled web plan how long it still runs; `when` is "in N days" or "soon". */
export function PlanExpiryBanner({ when }: { when: string }) {
  return (
    <div
      role="status"
      className="flex items-start gap-3 rounded-lg border border-amber-200 bg-amber-50 p-4 text-amber-900"
    >
      <TriangleAlertIcon className="mt-0.5 size-5 shrink-0 text-amber-600" aria-hidden />
      <div className="flex flex-col gap-1">
        <p className="font-semibold">Your plan</p>
        <p className="text-sm">Your current plan will expire {when}.</p>
      </div>
    </div>
  )
}
