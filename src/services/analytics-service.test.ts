import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { captureConsole, messages } from '@/test/console'

// The analytics library as the service sees it; identify operations are
// recorded as the list of their set/add calls.
const amplitude = vi.hoisted(() => {
  class Identify {
    ops: Array<[string, string, unknown]> = []
    set(key: string, value: unknown) {
      this.ops.push(['set', key, value])
      return this
    }
    add(key: string, value: unknown) {
      this.ops.push(['add', key, value])
      return this
    }
  }
  return {
    Identify,
    init: vi.fn(() => ({ promise: Promise.resolve() })),
    getDeviceId: vi.fn(() => 'device-123'),
    track: vi.fn(),
    identify: vi.fn(),
    setUserId: vi.fn(),
  }
})
vi.mock('@amplitude/analytics-browser', () => amplitude)

async function loadService({ key = 'k'.repeat(32), dev = false } = {}) {
  vi.resetModules()
  vi.stubEnv('APP_AMPLITUDE_API_KEY', key)
  vi.stubEnv('APP_ANALYTICS_CATEGORY', 'desktop_app')
  vi.stubEnv('MODE', 'production')
  vi.stubEnv('DEV', dev)
  return import('@/services/analytics-service')
}

function identifies() {
  return amplitude.identify.mock.calls.map(([identify]) => (identify as InstanceType<typeof amplitude.Identify>).ops)
}

let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  console = captureConsole()
  for (const fn of [amplitude.track, amplitude.identify, amplitude.setUserId]) fn.mockReset()
  amplitude.init.mockReset().mockImplementation(() => ({ promise: Promise.resolve() }))
  amplitude.getDeviceId.mockReset().mockReturnValue('device-123')
})

afterEach(() => {
  delete window.ampDeviceId
})

describe('start', () => {
  it('starts the library with its default tracking and logs the device id', async () => {
    await loadService()

    await vi.waitFor(() => expect(console.log).toHaveBeenCalledWith('Amplitude device id:', 'device-123'))
    expect(amplitude.init).toHaveBeenCalledExactlyOnceWith(
      'k'.repeat(32),
      expect.objectContaining({
        autocapture: expect.objectContaining({
          pageViews: true,
          sessions: true,
          formInteractions: true,
          fileDownloads: true,
          attribution: true,
        }),
      }),
    )
    expect(window.ampDeviceId).toBe('device-123')
  })

  it('never loads the library without a key', async () => {
    const { trackLogAppOpened } = await loadService({ key: '' })
    trackLogAppOpened()
    await new Promise((resolve) => setTimeout(resolve, 0))

    expect(amplitude.init).not.toHaveBeenCalled()
    expect(amplitude.track).not.toHaveBeenCalled()
    expect(console.error).not.toHaveBeenCalled()
  })

  it('goes on without analytics when starting fails', async () => {
    const failure = new Error('blocked')
    amplitude.init.mockImplementation(() => ({ promise: Promise.reject(failure) }))
    const { trackLogAppOpened } = await loadService()

    expect(() => trackLogAppOpened()).not.toThrow()

    await vi.waitFor(() =>
      expect(console.error).toHaveBeenCalledWith('Error initializing amplitude experiment:', failure),
    )
    expect(amplitude.track).not.toHaveBeenCalled()
  })
})

describe('events', () => {
  const defaults = { category: 'desktop_app', environment: 'production', platform: 'web' }
  const file = { name: 'paper.pdf', size: 1024, type: 'application/pdf', lastModified: 1_700_000_000_000 }

  it.each<{ name: string; send: (s: Awaited<ReturnType<typeof loadService>>) => void; type: string; own: object }>([
    { name: 'app opened', send: (s) => s.trackLogAppOpened(), type: 'app_opened', own: {} },
    {
      name: 'file dropped',
      send: (s) =>
        s.trackLogUploadAudioInteraction({
          location: 'upload_file_dialog',
          interaction: 'file_dropzone',
          files: [file],
        }),
      type: 'upload_audio_interaction',
      own: { location: 'upload_file_dialog', interaction: 'file_dropzone', files: [file] },
    },
    {
      name: 'link submitted',
      send: (s) =>
        s.trackLogUploadAudioInteraction({
          location: 'link_dialog',
          interaction: 'link_submitted',
          url: 'https://x.y',
        }),
      type: 'upload_audio_interaction',
      own: { location: 'link_dialog', interaction: 'link_submitted', url: 'https://x.y' },
    },
    {
      name: 'started playing',
      send: (s) =>
        s.trackLogStartedPlayingAudio({
          audio_item_id: 'a1',
          chapter_id: 'c1',
          chapter_title: 'Intro',
          listen_session_id: 's1',
          playback_rate: 1.25,
          audio_duration: 300,
          starting_position: 12,
        }),
      type: 'started_playing_audio',
      own: {
        audio_item_id: 'a1',
        chapter_id: 'c1',
        chapter_title: 'Intro',
        listen_session_id: 's1',
        playback_rate: 1.25,
        audio_duration: 300,
        starting_position: 12,
      },
    },
    {
      name: 'seek',
      send: (s) => s.trackLogPlaybackControlsInteraction('seek'),
      type: 'playback_controls_interaction',
      own: { interaction: 'seek' },
    },
    { name: 'speed', send: (s) => s.trackLogSetPlaybackSpeed(5), type: 'set_playback_speed', own: { rate: 5 } },
    { name: 'volume', send: (s) => s.trackLogSetVolume(0.3), type: 'set_playback_volume', own: { volume: 0.3 } },
    { name: 'chapter', send: (s) => s.trackLogSkipToChapter(), type: 'skip_to_chapter', own: {} },
    {
      name: 'note',
      send: (s) => s.trackLogNotePadInteraction('note_deleted'),
      type: 'note_pad_interaction',
      own: { interaction: 'note_deleted' },
    },
    { name: 'delete account', send: (s) => s.trackLogDeleteAccountClicked(), type: 'delete_account_clicked', own: {} },
    {
      name: 'cancel subscription',
      send: (s) => s.trackLogCancelSubscriptionClicked(),
      type: 'cancel_subscription_clicked',
      own: {},
    },
  ])('$name -> $type with the three defaults', async ({ send, type, own }) => {
    const service = await loadService()

    send(service)

    await vi.waitFor(() => expect(amplitude.track).toHaveBeenCalledExactlyOnceWith(type, { ...defaults, ...own }))
    expect(console.log).toHaveBeenCalledWith('Event: ', type, own)
  })

  it('stopping a play period adds to the running totals first, also in a development build', async () => {
    const stopped = {
      audio_item_id: 'a1',
      listen_session_id: 's1',
      playback_rate: 2,
      real_world_duration_sec: 30,
      rate_modified_duration_sec: 60,
    }
    for (const dev of [false, true]) {
      amplitude.identify.mockClear()
      amplitude.track.mockClear()
      const service = await loadService({ dev })
      const order: string[] = []
      amplitude.identify.mockImplementation(() => order.push('identify'))
      amplitude.track.mockImplementation(() => order.push('track'))

      service.trackLogStoppedPlayingAudio(stopped)

      await vi.waitFor(() => expect(order).toEqual(dev ? ['identify'] : ['identify', 'track']))
      expect(identifies()).toEqual([
        [
          ['add', 'total_listen_time_sec', 30],
          ['add', 'total_rate_modified_listen_time_sec', 60],
        ],
      ])
      if (!dev) expect(amplitude.track).toHaveBeenCalledWith('stopped_playing_audio', { ...defaults, ...stopped })
    }
  })

  it('a development build only logs the event', async () => {
    const { trackLogPlaybackControlsInteraction } = await loadService({ dev: true })

    trackLogPlaybackControlsInteraction('play')
    await vi.waitFor(() => expect(console.log).toHaveBeenCalledWith('Amplitude device id:', 'device-123'))

    expect(console.log).toHaveBeenCalledWith('Skipping tracking event in dev mode:', 'playback_controls_interaction', {
      interaction: 'play',
    })
    expect(messages(console.log)).not.toContain('Event: ')
    expect(amplitude.track).not.toHaveBeenCalled()
  })

  it('logs and swallows a failure of the library', async () => {
    const failure = new Error('quota')
    amplitude.track.mockImplementation(() => {
      throw failure
    })
    const { trackLogAppOpened } = await loadService()

    expect(() => trackLogAppOpened()).not.toThrow()
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith('Error tracking event:', failure))
  })
})

describe('identifyLogUser', () => {
  it('sets the user id and the two user properties', async () => {
    const { identifyLogUser } = await loadService()

    identifyLogUser({ userId: 'u-1', email: 'ada@example.com' })

    await vi.waitFor(() => expect(amplitude.identify).toHaveBeenCalledTimes(1))
    expect(console.log).toHaveBeenCalledWith('identifyUser:', 'u-1')
    expect(amplitude.setUserId).toHaveBeenCalledWith('u-1')
    expect(identifies()).toEqual([
      [
        ['set', 'user_id', 'u-1'],
        ['set', 'email', 'ada@example.com'],
      ],
    ])
  })

  it('logs and swallows a failure', async () => {
    const failure = new Error('nope')
    amplitude.setUserId.mockImplementation(() => {
      throw failure
    })
    const { identifyLogUser } = await loadService()

    expect(() => identifyLogUser({ userId: 'u-1', email: 'a@b.c' })).not.toThrow()
    await vi.waitFor(() => expect(console.error).toHaveBeenCalledWith('Error identifying user:', failure))
  })
})
