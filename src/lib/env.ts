// Typed access to the build-time settings. Every value is fixed when the
// interface is built; each key is read with its full name so the bundler can
// substitute it and drop code behind settings that are empty.

/** A switch is on only when its value is exactly "true". */
export function isOn(value: string | undefined): boolean {
  return value === 'true'
}

export const BACKEND_URL = import.meta.env.APP_BACKEND_URL ?? ''
export const BACKEND_PROD_URL = import.meta.env.APP_BACKEND_PROD_URL ?? ''
export const BACKEND_STAGING_URL = import.meta.env.APP_BACKEND_STAGING_URL ?? ''
/** Short revision id of the build, or undefined when the build had none. */
export const COMMIT_HASH: string | undefined = import.meta.env.APP_COMMIT_HASH || undefined

export const SENTRY_DSN = import.meta.env.APP_SENTRY_DSN ?? ''
export const AMPLITUDE_API_KEY = import.meta.env.APP_AMPLITUDE_API_KEY ?? ''
export const AMPLITUDE_DEPLOYMENT_KEY = import.meta.env.APP_AMPLITUDE_DEPLOYMENT_KEY ?? ''
export const USERSNAP_SPACE_API_KEY = import.meta.env.APP_USERSNAP_SPACE_API_KEY ?? ''
export const USERSNAP_PROJECT_API_KEY = import.meta.env.APP_USERSNAP_PROJECT_API_KEY ?? ''
export const CLARITY_PROJECT_ID = import.meta.env.APP_CLARITY_PROJECT_ID ?? ''
export const ANALYTICS_CATEGORY = import.meta.env.APP_ANALYTICS_CATEGORY ?? ''

export const STRIPE_1YR_PRICE_ID = import.meta.env.APP_STRIPE_1YR_PRICE_ID ?? ''
export const STRIPE_3YR_PRICE_ID = import.meta.env.APP_STRIPE_3YR_PRICE_ID ?? ''
/** Absent in this build; mock records leave the member out then. */
export const STRIPE_5YR_PRICE_ID: string | undefined = import.meta.env.APP_STRIPE_5YR_PRICE_ID

export const DESKTOP_SHELL_SUFFIX = import.meta.env.APP_DESKTOP_SHELL_SUFFIX ?? ''
export const WEBFONT_URL = import.meta.env.APP_WEBFONT_URL ?? ''
export const WEB_HOST_URL = import.meta.env.APP_WEB_HOST_URL ?? ''
export const MARKETING_SITE_URL = import.meta.env.APP_MARKETING_SITE_URL ?? ''
export const SUPPORT_EMAIL = import.meta.env.APP_SUPPORT_EMAIL ?? ''
export const MAIL_IN_EMAIL = import.meta.env.APP_MAIL_IN_EMAIL ?? ''
export const APPLE_SUBSCRIPTIONS_URL = import.meta.env.APP_APPLE_SUBSCRIPTIONS_URL ?? ''
export const GOOGLE_PLAY_SUBSCRIPTIONS_URL = import.meta.env.APP_GOOGLE_PLAY_SUBSCRIPTIONS_URL ?? ''

export const SHOW_RECENT_CONVERSION = isOn(import.meta.env.APP_SHOW_RECENT_CONVERSION)
