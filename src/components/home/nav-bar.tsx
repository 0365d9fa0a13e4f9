import { Link } from '@tanstack/react-router'
import { ArrowLeftIcon, FilesIcon, HouseIcon, NotebookPenIcon, UploadIcon, type LucideIcon } from 'lucide-react'
import { useState } from 'react'
import longLogo from '@/assets/images/logo-long.png'
import { UploadDropzone } from '@/components/home/upload-dropzone'
import { Tooltip, TooltipContent, TooltipTrigger } from '@/components/ui/tooltip'
import { useMediaQuery } from '@/hooks/media-query-hook'
import { cn } from '@/lib/utils'
import { useUploadDropzone } from '@/services/file-upload-service'
import { useFeatureFlag } from '@/stores/feature-flag-store'
import { isSignedIn, useUserStore } from '@/stores/user-store'

export const NAV_COLLAPSE_QUERY = '(max-width: 1024px)'
const SQUARE_LOGO = '/icon-128.png'

/**
 * Collapsed exactly when the window is narrow; crossing the width resets the
 * state either way, whatever the user chose last.
 */
export function useNavCollapsed(): [boolean, () => void] {
  const narrow = useMediaQuery(NAV_COLLAPSE_QUERY)
  const [collapsed, setCollapsed] = useState(narrow)
  const [seenNarrow, setSeenNarrow] = useState(narrow)
  if (seenNarrow !== narrow) {
    setSeenNarrow(narrow)
    setCollapsed(narrow)
  }
  return [collapsed, () => setCollapsed((value) => !value)]
}

interface NavEntryProps {
  to: '/home' | '/' | '/notes'
  label: string
  icon: LucideIcon
  collapsed: boolean
}

function NavEntry({ to, label, icon: Icon, collapsed }: NavEntryProps) {
  const link = (
    <Link
      to={to}
      aria-label={label}
      // No active look: the current page's entry looks like the others.
      activeProps={{}}
      className={cn(
        'flex h-10 items-center gap-3 rounded-md text-sm font-medium text-foreground/80 transition-colors hover:bg-accent hover:text-foreground focus-visible:outline-2 focus-visible:outline-ring',
        collapsed ? 'justify-center' : 'px-3',
      )}
    >
      <Icon aria-hidden className="size-5 shrink-0" />
      {collapsed ? null : <span className="truncate">{label}</span>}
    </Link>
  )
  if (!collapsed) return link
  return (
    <Tooltip>
      <TooltipTrigger asChild>{link}</TooltipTrigger>
      <TooltipContent side="right">{label}</TooltipContent>
    </Tooltip>
  )
}

function CollapsedUploadButton() {
  const { getRootProps, getInputProps, isDragActive } = useUploadDropzone({
    showInProgressToast: true,
    location: 'nav_side_bar_collapsed_dropzone',
  })
  return (
    <Tooltip>
      <TooltipTrigger asChild>
        <div
          {...getRootProps()}
          aria-label="Upload file"
          data-dropzone="nav_side_bar_collapsed_dropzone"
          className={cn(
            'flex size-11 cursor-pointer items-center justify-center rounded-full bg-primary text-primary-foreground shadow-sm transition-transform outline-none hover:bg-primary/90 focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2',
            isDragActive && 'scale-110 shadow-lg',
          )}
        >
          <input {...getInputProps()} data-upload-input="nav_side_bar_collapsed_dropzone" />
          <UploadIcon aria-hidden className="size-5" />
        </div>
      </TooltipTrigger>
      <TooltipContent side="right">Upload file</TooltipContent>
    </Tooltip>
  )
}

const RECENTLY_PLAYED_SAMPLES = ['Attention Is All You Need', 'The Rocky Shore', 'On Reading Slowly']

/** The navigation column at the left of every signed-in page. */
export function NavBar() {
  const signedIn = useUserStore((state) => isSignedIn(state.user))
  const [collapsed, toggle] = useNavCollapsed()
  const [showFilesTab] = useFeatureFlag('SHOW_FILES_TAB')
  const [showRecentlyPlayed] = useFeatureFlag('SHOW_RECENTLY_PLAYED')
  if (!signedIn) return null

  return (
    <nav
      aria-label="Main"
      data-collapsed={collapsed}
      className={cn(
        'relative flex h-full shrink-0 flex-col border-r bg-background transition-[width] duration-500',
        collapsed ? 'w-[4.5rem] px-2' : 'w-60 px-4',
      )}
    >
      <Link to="/" className={cn('flex h-16 shrink-0 items-center', collapsed ? 'justify-center' : 'px-1')}>
        {collapsed ? (
          <img src={SQUARE_LOGO} alt="Orvantide logo" className="size-9" />
        ) : (
          <img src={longLogo} alt="Orvantide logo" className="h-8 w-auto" />
        )}
      </Link>

      {collapsed ? (
        <>
          <button
            type="button"
            aria-label="Expand navigation"
            aria-expanded={false}
            onClick={toggle}
            className="flex h-9 w-full cursor-pointer items-center justify-center rounded-md text-muted-foreground hover:bg-accent hover:text-foreground"
          >
            <ArrowLeftIcon aria-hidden className="size-4 rotate-180 transition-transform duration-500" />
          </button>
          <hr className="mx-auto my-2 w-8" />
        </>
      ) : (
        <button
          type="button"
          aria-label="Collapse navigation"
          aria-expanded
          onClick={toggle}
          className="absolute top-5 -right-3.5 z-10 flex size-7 cursor-pointer items-center justify-center rounded-full border bg-background text-muted-foreground shadow-xs hover:text-foreground"
        >
          <ArrowLeftIcon aria-hidden className="size-3.5 transition-transform duration-500" />
        </button>
      )}

      <div className="mt-2 flex flex-col gap-1">
        <NavEntry to="/home" label="Homepage" icon={HouseIcon} collapsed={collapsed} />
        {showFilesTab ? <NavEntry to="/" label="Files" icon={FilesIcon} collapsed={collapsed} /> : null}
        <NavEntry to="/notes" label="Notes" icon={NotebookPenIcon} collapsed={collapsed} />
      </div>

      {showRecentlyPlayed && !collapsed ? (
        <div className="mt-6">
          <p className="px-3 pb-2 text-xs font-semibold tracking-wide text-muted-foreground uppercase">
            Recently Played
          </p>
          <ul className="grid gap-1">
            {RECENTLY_PLAYED_SAMPLES.map((title) => (
              <li key={title} className="truncate rounded-md px-3 py-1.5 text-sm text-foreground/80">
                {title}
              </li>
            ))}
          </ul>
        </div>
      ) : null}

      <div className={cn('mt-auto flex pb-4', collapsed ? 'justify-center' : 'flex-col')}>
        {collapsed ? (
          <CollapsedUploadButton />
        ) : (
          <UploadDropzone location="nav_side_bar_dropzone" showInProgressToast />
        )}
      </div>
    </nav>
  )
}
