import { BellIcon, SearchIcon } from 'lucide-react'
import { HelpButton } from '@/components/home/help-button'
import { ProfileMenu } from '@/components/home/profile-menu'
import { UploadDropdown } from '@/components/home/upload-dropdown'
import { Button } from '@/components/ui/button'
import { useFeatureFlag } from '@/stores/feature-flag-store'

export interface SearchProps {
  search: string
  setSearch: (search: string) => void
}

/** Every keystroke replaces the search at once; filtering is cheap enough. */
export function SearchCommandInput({ search, setSearch }: SearchProps) {
  return (
    <label className="flex h-10 min-w-0 flex-1 items-center gap-2 rounded-md px-2 text-muted-foreground focus-within:text-foreground">
      <SearchIcon aria-hidden className="size-4 shrink-0" />
      <input
        type="search"
        aria-label="Search"
        data-testid="search"
        placeholder="Search by tags or titles"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
        autoComplete="off"
        spellCheck={false}
        className="h-full min-w-0 flex-1 border-0 bg-transparent text-sm text-foreground outline-none placeholder:text-muted-foreground [&::-webkit-search-cancel-button]:cursor-pointer"
      />
    </label>
  )
}

export function AppBar({ search, setSearch }: SearchProps) {
  const [showNotifications] = useFeatureFlag('SHOW_NOTIFICATIONS')
  return (
    <header className="flex h-16 shrink-0 items-center gap-2 border-b px-4 sm:gap-3 sm:px-6">
      <SearchCommandInput search={search} setSearch={setSearch} />
      <UploadDropdown />
      <HelpButton />
      {showNotifications ? (
        <Button variant="outline" size="icon" aria-label="Notifications" className="relative size-9 rounded-full">
          <BellIcon className="size-4" />
          <span className="absolute -top-1 -right-1 flex size-4 items-center justify-center rounded-full bg-destructive text-[10px] text-white">
            3
          </span>
        </Button>
      ) : null}
      <ProfileMenu />
    </header>
  )
}
