import { Link } from '@tanstack/react-router'
import { useAtomValue } from 'jotai'
import { LinkIcon, LogOutIcon, PlayIcon, UserRoundIcon } from 'lucide-react'
import { Fragment } from 'react'
import { Button } from '@/components/ui/button'
import { useLogoutAndClearCache } from '@/hooks/login-logout-hook'
import { historyEntryLabel } from '@/lib/extension-utils'
import { sessionConversionHistoryAtom } from '@/services/audio-service'
import { useNameAndEmail } from '@/services/user-service'

function ConversionHistory() {
  const history = useAtomValue(sessionConversionHistoryAtom)
  return (
    <ul aria-label="History" className="overflow-hidden rounded-xl border">
      {history.length === 0 ? (
        <li className="p-3 text-sm text-muted-foreground">No history yet</li>
      ) : (
        history.map((entry, index) => (
          <Fragment key={`${entry.id}-${index}`}>
            {index > 0 ? <li role="separator" aria-hidden className="border-t" /> : null}
            <li>
              <Link
                to="/readalong/$audioId/$chapterId"
                params={{ audioId: entry.id, chapterId: '' }}
                className="flex items-center gap-2 p-3 text-sm hover:bg-accent"
              >
                <LinkIcon aria-hidden className="size-4 shrink-0 text-muted-foreground" />
                <span className="min-w-0 flex-1 truncate">{historyEntryLabel(entry.conversionURLOriginal)}</span>
                <PlayIcon aria-hidden className="size-3 shrink-0 fill-current text-primary" />
              </Link>
            </li>
          </Fragment>
        ))
      )}
    </ul>
  )
}

/** Who is signed in, the log-out, and what was sent so far. */
export function ExtensionSettings() {
  const { firstName, email } = useNameAndEmail()
  const logout = useLogoutAndClearCache()
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center gap-2">
        <span className="inline-flex size-7 shrink-0 items-center justify-center rounded-full bg-primary/10 text-primary">
          <UserRoundIcon aria-hidden className="size-4" />
        </span>
        <span className="min-w-0 flex-1 truncate text-sm font-medium" data-testid="extension-user">
          {firstName || email}
        </span>
        <Button variant="outline" size="sm" onClick={logout}>
          <LogOutIcon aria-hidden className="size-4" />
          Log out
        </Button>
      </div>
      <hr />
      <h2 className="text-base font-semibold">History</h2>
      <ConversionHistory />
    </div>
  )
}
