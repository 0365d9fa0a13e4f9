/// <reference types="vite/client" />

// Every build-time setting is a string when present; absent keys read as undefined.
interface ImportMetaEnv {
  readonly APP_BACKEND_URL?: string
  readonly APP_BACKEND_PROD_URL?: string
  readonly APP_BACKEND_STAGING_URL?: string
  readonly APP_COMMIT_HASH?: string

  readonly APP_SENTRY_DSN?: string
  readonly APP_AMPLITUDE_API_KEY?: string
  readonly APP_AMPLITUDE_DEPLOYMENT_KEY?: string
  readonly APP_USERSNAP_SPACE_API_KEY?: string
  readonly APP_USERSNAP_PROJECT_API_KEY?: string
  readonly APP_CLARITY_PROJECT_ID?: string
  readonly APP_ANALYTICS_CATEGORY?: string

  readonly APP_STRIPE_1YR_PRICE_ID?: string
  readonly APP_STRIPE_3YR_PRICE_ID?: string
  readonly APP_STRIPE_5YR_PRICE_ID?: string

  readonly APP_FEATURE_FLAG_DEVTOOLS?: string
  readonly APP_QUERY_DEVTOOLS?: string
  readonly APP_ROUTER_DEVTOOLS?: string
  readonly APP_SHOW_NEW_CATEGORIES?: string
  readonly APP_SHOW_NOTIFICATIONS?: string
  readonly APP_SHOW_SHUFFLE?: string
  readonly APP_SHOW_LOOP?: string
  readonly APP_SHOW_FILES_TAB?: string
  readonly APP_SHOW_RECENTLY_PLAYED?: string
  readonly APP_SHOW_REGISTER?: string
  readonly APP_SHOW_RESIZABLE_HOME_PAGE?: string
  readonly APP_SHOW_DELETE_ACCOUNT_OTP_EMAIL?: string
  readonly APP_SHOW_PlAN?: string
  readonly APP_SHOW_PLAN_SWITCHER?: string
  readonly APP_FORCE_RESUBSCRIBE_DIALOG?: string
  readonly APP_MOCK_SUBSCRIPTION_ENDPOINT?: string
  readonly APP_CHROME_EXTENSION?: string
  readonly APP_SHOW_RECENT_CONVERSION?: string
  // Un-prefixed, so the build never supplies it; kept for the refer-a-friend flag.
  readonly SHOW_REFER_A_FRIEND?: string

  readonly APP_DESKTOP_SHELL_SUFFIX?: string
  readonly APP_WEBFONT_URL?: string
  readonly APP_WEB_HOST_URL?: string
  readonly APP_MARKETING_SITE_URL?: string
  readonly APP_SUPPORT_EMAIL?: string
  readonly APP_MAIL_IN_EMAIL?: string
  readonly APP_APPLE_SUBSCRIPTIONS_URL?: string
  readonly APP_GOOGLE_PLAY_SUBSCRIPTIONS_URL?: string
}

interface ImportMeta {
  readonly env: ImportMetaEnv
}
