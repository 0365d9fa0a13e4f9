import { Navigate, Outlet, useRouterState } from '@tanstack/react-router'
import { PlayBar } from '@/components/audio/play-bar'
import { ForceToPlanPageDialog } from '@/components/dialogs/force-to-plan-page-dialog'
import { NavBar } from '@/components/home/nav-bar'
import { TooltipProvider } from '@/components/ui/tooltip'
import { useIsInvalidSubscription } from '@/services/user-service'
import { useFeatureFlag } from '@/stores/feature-flag-store'
import { isSignedIn, useUserStore } from '@/stores/user-store'

function SignedInFrame() {
  const invalidSubscription = useIsInvalidSubscription()
  const [forceResubscribe] = useFeatureFlag('FORCE_RESUBSCRIBE_DIALOG')
  const onPlanPage = useRouterState({ select: (state) => state.location.pathname === '/plan' })

  // Every tooltip of the interface is in this frame: the tooltip library
  // loads with it rather than with the start module.
  return (
    <TooltipProvider delayDuration={300}>
      <div className="flex h-screen w-screen flex-col overflow-hidden bg-background text-foreground">
        <div className="flex min-h-0 flex-1">
          <NavBar />
          <div className="min-w-0 flex-1 overflow-y-auto">
            <Outlet />
          </div>
        </div>
        <PlayBar />
        <ForceToPlanPageDialog open={invalidSubscription && !onPlanPage && forceResubscribe} />
      </div>
    </TooltipProvider>
  )
}

/**
 * Frame of every signed-in page. The route's guard turns away visitors who
 * arrive signed out; this catches a sign-out that happens while a page is
 * open (the menu, or a 401 from the backend), so no return path is kept.
 */
export function AuthenticatedLayout() {
  const signedIn = useUserStore((state) => isSignedIn(state.user))
  if (!signedIn) return <Navigate to="/login" />
  return <SignedInFrame />
}
