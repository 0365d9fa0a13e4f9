import { useId, type ReactNode } from 'react'
import { ErrorComponent } from '@/components/misc/error-component'
import { LoadingComponent } from '@/components/misc/loading-component'
import { ApiException } from '@/lib/exceptions'
import type { UserPreferencesDTO } from '@/services/api-service'
import { useUserPreferencesQuery } from '@/services/user-service'

export const PREFERENCES_ERROR = 'Error fetching preferences.'

/** Quick changes settle before one save goes out. */
export const SAVE_DELAY_MS = 100

export interface PreferencesSectionProps {
  title: string
  description: string
  /** The controls, once the preferences have arrived. */
  children: (preferences: UserPreferencesDTO) => ReactNode
}

/** A settings section: its heading stays, its controls wait for the preferences. */
export function PreferencesSection({ title, description, children }: PreferencesSectionProps) {
  const headingId = useId()
  const { data, error } = useUserPreferencesQuery()

  // Data first: a failed background refresh must not take away controls the user is working with.
  let body: ReactNode
  if (data) body = children(data)
  else if (error) body = <ErrorComponent header={ApiException.getErrorMessage(error, PREFERENCES_ERROR)} />
  else body = <LoadingComponent className="py-6" />

  return (
    <section aria-labelledby={headingId} className="flex flex-col gap-4">
      <div className="flex flex-col gap-1">
        <h2 id={headingId} className="text-lg font-semibold">
          {title}
        </h2>
        <p className="text-sm text-muted-foreground">{description}</p>
      </div>
      {body}
    </section>
  )
}
