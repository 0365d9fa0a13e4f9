import { Link } from '@tanstack/react-router'
import { CreditCardIcon, FlagIcon, GiftIcon, LogOutIcon, SettingsIcon, UserIcon } from 'lucide-react'
import { memo, useState } from 'react'
import { FeatureFlagsDialog } from '@/components/dialogs/feature-flags-dialog'
import { ReferAFriendDialog } from '@/components/dialogs/refer-a-friend-dialog'
import { UserAvatar } from '@/components/home/user-avatar'
import { Button } from '@/components/ui/button'
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuLabel,
  DropdownMenuSeparator,
  DropdownMenuShortcut,
  DropdownMenuTrigger,
} from '@/components/ui/dropdown-menu'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { useLogoutAndClearCache } from '@/hooks/login-logout-hook'
import { useFeatureFlag } from '@/stores/feature-flag-store'
import { useUserStore } from '@/stores/user-store'

/** The avatar button and the account menu behind it. The hints are printed only. */
// Memoised: the app bar re-renders on every keystroke in the search field.
export const ProfileMenu = memo(function ProfileMenu() {
  const email = useUserStore((state) => state.user?.email)
  const [showPlan] = useFeatureFlag('SHOW_PLAN')
  const [flagsDevtools] = useFeatureFlag('FEATURE_FLAG_DEVTOOLS')
  const [flagsOpen, setFlagsOpen] = useState(false)
  const [showReferAFriend] = useFeatureFlag('SHOW_REFER_A_FRIEND')
  const [referOpen, setReferOpen] = useState(false)
  const logout = useLogoutAndClearCache()

  return (
    <>
      <DropdownMenu modal={false}>
        <Tooltip>
          <TooltipTrigger asChild>
            <DropdownMenuTrigger asChild>
              <Button variant="ghost" size="icon" aria-label="Profile" className="size-9 rounded-full p-0">
                <UserAvatar />
              </Button>
            </DropdownMenuTrigger>
          </TooltipTrigger>
          <TooltipContent>Profile</TooltipContent>
        </Tooltip>
        <DropdownMenuContent align="end" className="w-64">
          <DropdownMenuLabel className="flex items-center gap-3 font-normal">
            <UserAvatar />
            <div className="min-w-0">
              <p className="text-sm font-bold">Listener</p>
              <p className="truncate text-xs text-muted-foreground">{email}</p>
            </div>
          </DropdownMenuLabel>
          <DropdownMenuSeparator />
          <DropdownMenuItem asChild>
            <Link to="/profile">
              <UserIcon /> Profile <DropdownMenuShortcut>⌘K</DropdownMenuShortcut>
            </Link>
          </DropdownMenuItem>
          {showPlan ? (
            <DropdownMenuItem asChild>
              <Link to="/plan">
                <CreditCardIcon /> Plan <DropdownMenuShortcut>⌘P</DropdownMenuShortcut>
              </Link>
            </DropdownMenuItem>
          ) : null}
          <DropdownMenuItem asChild>
            <Link to="/settings">
              <SettingsIcon /> Settings <DropdownMenuShortcut>⌘S</DropdownMenuShortcut>
            </Link>
          </DropdownMenuItem>
          {showReferAFriend ? (
            <DropdownMenuItem onSelect={() => setReferOpen(true)}>
              <GiftIcon /> Refer a friend
            </DropdownMenuItem>
          ) : null}
          <DropdownMenuItem onSelect={logout}>
            <LogOutIcon /> Log out <DropdownMenuShortcut>⌥⇧Q</DropdownMenuShortcut>
          </DropdownMenuItem>
          {flagsDevtools ? (
            <DropdownMenuItem onSelect={() => setFlagsOpen(true)}>
              <FlagIcon /> Feature flags
            </DropdownMenuItem>
          ) : null}
        </DropdownMenuContent>
      </DropdownMenu>
      {flagsDevtools ? <FeatureFlagsDialog open={flagsOpen} onOpenChange={setFlagsOpen} /> : null}
      {showReferAFriend ? <ReferAFriendDialog open={referOpen} onOpenChange={setReferOpen} /> : null}
    </>
  )
})
