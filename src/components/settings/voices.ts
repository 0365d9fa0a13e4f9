import amyPicture from '@/assets/images/voices/voice-amy.webp'
import danPicture from '@/assets/images/voices/voice-dan.webp'
import livPicture from '@/assets/images/voices/voice-liv.webp'
import scarlettPicture from '@/assets/images/voices/voice-scarlett.webp'
import willPicture from '@/assets/images/voices/voice-will.webp'
import amySample from '@/assets/voices/amy-2.mp3'
import danSample from '@/assets/voices/dan-2.mp3'
import livSample from '@/assets/voices/liv-2.mp3'
import scarlettSample from '@/assets/voices/scarlett-2.mp3'
import willSample from '@/assets/voices/will-2.mp3'
import type { OrvantideVoice } from '@/services/api-service'

export interface VoiceOption {
  value: OrvantideVoice
  label: string
  picture: string
  sample: string
}

/** The narration voices in the order the settings page lists them. */
export const VOICES: readonly VoiceOption[] = [
  { value: 'WILL', label: 'Will', picture: willPicture, sample: willSample },
  { value: 'AMY', label: 'Amy', picture: amyPicture, sample: amySample },
  { value: 'DAN', label: 'Dan', picture: danPicture, sample: danSample },
  { value: 'LIV', label: 'Liv', picture: livPicture, sample: livSample },
  { value: 'SCARLETT', label: 'Scarlett', picture: scarlettPicture, sample: scarlettSample },
]

/** A stored voice the page can show as selected; anything else selects nothing. */
export function knownVoice(value: unknown): OrvantideVoice | undefined {
  return VOICES.find((voice) => voice.value === value)?.value
}
