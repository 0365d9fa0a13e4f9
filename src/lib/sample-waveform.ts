import WaveSurfer from 'wavesurfer.js'

/** How a voice sample's waveform is drawn: a short row of rounded bars that clicks leave alone. */
export const SAMPLE_WAVEFORM_OPTIONS = {
  width: 180,
  height: 20,
  barWidth: 3,
  barGap: 3,
  barRadius: 10,
  barHeight: 0.9,
  normalize: true,
  waveColor: '#D9D9D9',
  progressColor: '#7CD4FD',
  cursorWidth: 0,
  interact: false,
} as const

/** Draws the sample at `url` into `container` and loads it for playback at once. */
export function createSampleWaveform(container: HTMLElement, url: string): WaveSurfer {
  return WaveSurfer.create({ ...SAMPLE_WAVEFORM_OPTIONS, container, url })
}

/**
 * The web view's media element cannot play from the program's private URL scheme, so a
 * sample is fetched whole and handed over as a blob: URL; the caller revokes it.
 */
export async function fetchSampleBlobUrl(src: string, signal?: AbortSignal): Promise<string> {
  const response = await fetch(src, { signal })
  if (!response.ok) throw new Error(`Failed to fetch ${src}: ${response.status}`)
  return URL.createObjectURL(await response.blob())
}
