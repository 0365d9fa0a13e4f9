import { useCallback, useEffect, useRef, useState, type RefObject } from 'react'
import type WaveSurfer from 'wavesurfer.js'
import { logger } from '@/lib/logger'
import { createSampleWaveform, fetchSampleBlobUrl } from '@/lib/sample-waveform'

export interface VoiceSample {
  /** The box the waveform is drawn into. */
  containerRef: RefObject<HTMLDivElement | null>
  playing: boolean
  /** The waveform is drawn and the sample can play. */
  ready: boolean
  /** Plays or pauses the sample; does nothing until the waveform is ready. */
  toggle: () => void
}

/**
 * One voice sample with its waveform, playing on its own: independent of the main
 * player and of other samples. Leaving destroys the waveform, which stops the sample.
 */
export function useVoiceSample(src: string): VoiceSample {
  const containerRef = useRef<HTMLDivElement>(null)
  const [waveform, setWaveform] = useState<WaveSurfer | null>(null)
  const [ready, setReady] = useState(false)
  const [playing, setPlaying] = useState(false)

  useEffect(() => {
    const container = containerRef.current
    if (!container) return
    const abort = new AbortController()
    let blobUrl: string | undefined
    let created: WaveSurfer | undefined

    fetchSampleBlobUrl(src, abort.signal)
      .then((url) => {
        if (abort.signal.aborted) {
          URL.revokeObjectURL(url)
          return
        }
        blobUrl = url
        created = createSampleWaveform(container, url)
        created.on('ready', () => setReady(true))
        created.on('finish', () => setPlaying(false))
        // A sample that fails to load leaves its button without effect.
        created.on('error', (error) => logger.error('Voice sample failed', src, error))
        setWaveform(created)
      })
      .catch((error: unknown) => {
        if (!abort.signal.aborted) logger.error('Voice sample failed', src, error)
      })

    return () => {
      abort.abort()
      created?.destroy()
      if (blobUrl) URL.revokeObjectURL(blobUrl)
    }
  }, [src])

  const toggle = useCallback(() => {
    if (!waveform || !ready) return
    const settled = waveform.playPause()
    setPlaying(waveform.isPlaying())
    // play() can still be refused; the button follows whatever the renderer ends up doing.
    settled
      .catch((error: unknown) => logger.error('Voice sample failed to play', src, error))
      .finally(() => setPlaying(waveform.isPlaying()))
  }, [waveform, ready, src])

  return { containerRef, playing, ready, toggle }
}
