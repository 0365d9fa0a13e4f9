import { AMPLITUDE_API_KEY, ANALYTICS_CATEGORY } from '@/lib/env'
import { logger } from '@/lib/logger'
import { envString } from '@/lib/utils'

type Amplitude = typeof import('@amplitude/analytics-browser')

declare global {
  interface Window {
    /** Exposed for debugging only. */
    ampDeviceId?: string
  }
}

export type EventProperties = Record<string, unknown>

export const defaultEventProperties = {
  category: ANALYTICS_CATEGORY,
  environment: envString,
  platform: 'web',
} as const

// Without a key the library is never loaded: the branch is constant-false at
// build time, so the analytics code does not even ship in the main chunk.
let amplitude: Promise<Amplitude | null> = Promise.resolve(null)
if (import.meta.env.APP_AMPLITUDE_API_KEY) {
  amplitude = import('@amplitude/analytics-browser')
    .then(async (client) => {
      await client.init(AMPLITUDE_API_KEY, { autocapture: true }).promise
      const deviceId = client.getDeviceId()
      logger.log('Amplitude device id:', deviceId)
      window.ampDeviceId = deviceId
      return client
    })
    .catch((error: unknown) => {
      logger.error('Error initializing amplitude experiment:', error)
      return null
    })
}

/** The one way events leave the app; never throws into the caller. */
export function sendEvent(eventType: string, properties: EventProperties = {}): void {
  try {
    if (import.meta.env.DEV) {
      logger.log('Skipping tracking event in dev mode:', eventType, properties)
      return
    }
    if (!import.meta.env.APP_AMPLITUDE_API_KEY) return
    logger.log('Event: ', eventType, properties)
    amplitude
      .then((client) => client?.track(eventType, { ...defaultEventProperties, ...properties }))
      .catch((error: unknown) => logger.error('Error tracking event:', error))
  } catch (error) {
    logger.error('Error tracking event:', error)
  }
}

export function trackLogAppOpened(): void {
  sendEvent('app_opened')
}
