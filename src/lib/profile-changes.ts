// What saving the profile form sends. Empty fields are dropped, so a stored
// value cannot be cleared from the form; the backend keeps it.

export const PROFILE_FIELDS = ['first_name', 'last_name', 'dob'] as const

export type ProfileField = (typeof PROFILE_FIELDS)[number]

export type ProfileFields = Partial<Record<ProfileField, string | null>>

/** The form's starting values: the stored fields, empty text for missing ones. */
export function profileFormValues(stored: ProfileFields | undefined): Record<ProfileField, string> {
  return {
    first_name: stored?.first_name ?? '',
    last_name: stored?.last_name ?? '',
    dob: stored?.dob ?? '',
  }
}

function filledFields(fields: ProfileFields): Partial<Record<ProfileField, string>> {
  const filled: Partial<Record<ProfileField, string>> = {}
  for (const field of PROFILE_FIELDS) {
    const value = fields[field]
    if (value) filled[field] = value
  }
  return filled
}

/**
 * The fields to send: every non-empty value of the form. Undefined when nothing
 * is filled in, or when the filled fields are exactly the stored non-empty ones.
 */
export function profileChanges(
  values: ProfileFields,
  stored: ProfileFields | undefined,
): Partial<Record<ProfileField, string>> | undefined {
  const next = filledFields(values)
  const before = filledFields(stored ?? {})
  const names = Object.keys(next) as ProfileField[]
  if (names.length === 0) return undefined
  const unchanged = names.length === Object.keys(before).length && names.every((field) => next[field] === before[field])
  return unchanged ? undefined : next
}

/** Today's calendar date in UTC as the date field takes it (YYYY-MM-DD). */
export function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10)
}
