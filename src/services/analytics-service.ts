import { AMPLITUDE_API_KEY, AMPLITUDE_DEPLOYMENT_KEY, ANALYTICS_CATEGORY } from '@/lib/env'
import { logger } from '@/lib/logger'
import { envString } from '@/lib/platform'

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

function startExperiment(): void {
  // Constant-false without a deployment key, so the experiment client never ships then.
  if (!import.meta.env.APP_AMPLITUDE_DEPLOYMENT_KEY) return
  import('@amplitude/experiment-js-client')
    .then(({ Experiment }) =>
      Experiment.initializeWithAmplitudeAnalytics(AMPLITUDE_DEPLOYMENT_KEY, {
        debug: import.meta.env.DEV || import.meta.env.MODE === 'staging',
      }).start(),
    )
    .catch((error: unknown) => logger.error('Error starting amplitude experiment:', error))
}

async function startAnalytics(): Promise<Amplitude | null> {
  try {
    const client = await import('@amplitude/analytics-browser')
    await client.init(AMPLITUDE_API_KEY, {
      autocapture: {
        attribution: true,
        pageViews: true,
        sessions: true,
        formInteractions: true,
        fileDownloads: true,
        elementInteractions: false,
        frustrationInteractions: false,
        networkTracking: false,
        webVitals: false,
        performanceTracking: false,
      },
    }).promise
    const deviceId = client.getDeviceId()
    logger.log('Amplitude device id:', deviceId)
    window.ampDeviceId = deviceId
    startExperiment()
    return client
  } catch (error) {
    logger.error('Error initializing amplitude experiment:', error)
    return null
  }
}

// Without a key the library is never loaded: the branch is constant-false at
// build time, so the analytics code does not even ship in the main chunk.
const client: Promise<Amplitude | null> = import.meta.env.APP_AMPLITUDE_API_KEY
  ? startAnalytics()
  : Promise.resolve(null)

/** Runs `use` once the client is up; failures are logged, never passed on. */
function withClient(use: (amplitude: Amplitude) => unknown, errorMessage: string): Promise<void> {
  return client
    .then((amplitude) => {
      if (amplitude) use(amplitude)
    })
    .catch((error: unknown) => logger.error(errorMessage, error))
}

/** The one way events leave the app; never throws into the caller. */
export function sendEvent(eventType: string, properties: EventProperties = {}): void {
  try {
    if (import.meta.env.DEV) {
      logger.log('Skipping tracking event in dev mode:', eventType, properties)
      return
    }
    logger.log('Event: ', eventType, properties)
    void withClient(
      (amplitude) => amplitude.track(eventType, { ...defaultEventProperties, ...properties }),
      'Error tracking event:',
    )
  } catch (error) {
    logger.error('Error tracking event:', error)
  }
}

/** Called after a successful sign-in; sign-out keeps the identity. */
export function identifyLogUser({ userId, email }: { userId: string; email: string }): void {
  try {
    logger.log('identifyUser:', userId)
    void withClient((amplitude) => {
      amplitude.setUserId(userId)
      const identify = new amplitude.Identify()
      identify.set('user_id', userId)
      identify.set('email', email)
      amplitude.identify(identify)
    }, 'Error identifying user:')
  } catch (error) {
    logger.error('Error identifying user:', error)
  }
}

// ---------------------------------------------------------------------------
// Event catalogue
// ---------------------------------------------------------------------------

export interface FileInfo {
  name: string
  size: number
  /** As the page reports it; may be empty. */
  type: string
  lastModified: number
}

export function toFileInfo(file: File): FileInfo {
  return { name: file.name, size: file.size, type: file.type, lastModified: file.lastModified }
}

export type UploadLocation =
  | 'app_bar_btn_drop_down'
  | 'upload_file_dialog'
  | 'link_dialog'
  | 'forward_email_dialog'
  | 'nav_side_bar_dropzone'
  | 'nav_side_bar_collapsed_dropzone'
  | 'web_extension'

export type UploadInteraction =
  'drop_down_opened' | 'dialog_opened' | 'link_pasted' | 'link_submitted' | 'forward_email_copied' | 'file_dropzone'

export interface UploadAudioInteraction {
  location: UploadLocation
  interaction: UploadInteraction
  files?: FileInfo[]
  url?: string
}

export interface StartedPlayingAudio {
  audio_item_id: string
  chapter_id?: string
  chapter_title?: string
  listen_session_id: string
  playback_rate: number
  audio_duration: number
  starting_position?: number
}

export interface StoppedPlayingAudio {
  audio_item_id: string
  chapter_id?: string
  chapter_title?: string
  listen_session_id: string
  playback_rate: number
  real_world_duration_sec: number
  rate_modified_duration_sec: number
  audio_duration_sec?: number
}

export type PlaybackControlsInteraction = 'play' | 'pause' | 'skip_back' | 'skip_forward' | 'seek'

export type NotePadInteraction = 'note_added' | 'note_deleted'

export function trackLogAppOpened(): void {
  sendEvent('app_opened')
}

export function trackLogUploadAudioInteraction(properties: UploadAudioInteraction): void {
  sendEvent('upload_audio_interaction', { ...properties })
}

export function trackLogStartedPlayingAudio(properties: StartedPlayingAudio): void {
  sendEvent('started_playing_audio', { ...properties })
}

/** Adds the play period to the user's running totals (also in development builds), then records it. */
export function trackLogStoppedPlayingAudio(properties: StoppedPlayingAudio): void {
  try {
    void withClient((amplitude) => {
      const identify = new amplitude.Identify()
      identify.add('total_listen_time_sec', properties.real_world_duration_sec)
      identify.add('total_rate_modified_listen_time_sec', properties.rate_modified_duration_sec)
      amplitude.identify(identify)
    }, 'Error tracking event:')
  } catch (error) {
    logger.error('Error tracking event:', error)
  }
  sendEvent('stopped_playing_audio', { ...properties })
}

export function trackLogPlaybackControlsInteraction(interaction: PlaybackControlsInteraction): void {
  sendEvent('playback_controls_interaction', { interaction })
}

/** `rate` is the speed as chosen, before clamping. */
export function trackLogSetPlaybackSpeed(rate: number): void {
  sendEvent('set_playback_speed', { rate })
}

/** `volume` is the level after clamping to 0..1. */
export function trackLogSetVolume(volume: number): void {
  sendEvent('set_playback_volume', { volume })
}

export function trackLogSkipToChapter(): void {
  sendEvent('skip_to_chapter')
}

export function trackLogNotePadInteraction(interaction: NotePadInteraction): void {
  sendEvent('note_pad_interaction', { interaction })
}

export function trackLogDeleteAccountClicked(): void {
  sendEvent('delete_account_clicked')
}

export function trackLogCancelSubscriptionClicked(): void {
  sendEvent('cancel_subscription_clicked')
}
