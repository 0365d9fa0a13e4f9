import { ChevronLeftIcon } from 'lucide-react'
import logoLong from '@/assets/images/logo-long.png'
import { UserAvatar } from '@/components/home/user-avatar'
import type { ExtensionPage } from '@/lib/extension-utils'
import { cn } from '@/lib/utils'

export interface ExtensionAppBarProps {
  page: ExtensionPage
  onPageChange: (page: ExtensionPage) => void
}

/** Logo and avatar on the home page; back button and centred logo on the settings page. */
export function ExtensionAppBar({ page, onPageChange }: ExtensionAppBarProps) {
  const onSettings = page === 'settings'
  return (
    <header className="grid h-14 shrink-0 grid-cols-[2.25rem_1fr_2.25rem] items-center gap-2 border-b px-4">
      {onSettings ? (
        <button
          type="button"
          aria-label="Back"
          onClick={() => onPageChange('home')}
          className="inline-flex size-9 cursor-pointer items-center justify-center rounded-full hover:bg-accent"
        >
          <ChevronLeftIcon aria-hidden className="size-5" />
        </button>
      ) : null}
      <img
        src={logoLong}
        alt="Orvantide logo"
        className={cn('h-7 w-auto', onSettings ? 'col-start-2 justify-self-center' : 'col-span-2 col-start-1')}
      />
      {onSettings ? null : (
        <button
          type="button"
          aria-label="Settings"
          onClick={() => onPageChange('settings')}
          className="col-start-3 cursor-pointer rounded-full"
        >
          <UserAvatar />
        </button>
      )}
    </header>
  )
}
