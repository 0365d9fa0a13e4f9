import { useEffect, useRef, useState } from 'react'
import { PreferencesSection, SAVE_DELAY_MS } from '@/components/settings/preferences-section'
import { VoiceItem } from '@/components/settings/voice-item'
import { knownVoice, VOICES } from '@/components/settings/voices'
import { RadioGroup } from '@/components/ui/radio-group'
import { useDebouncedCallback } from '@/hooks/debounce-hook'
import { createSettingSaveQueue } from '@/lib/setting-save-queue'
import type { OrvantideVoice, UserPreferencesDTO } from '@/services/api-service'
import { useUpdateUserPreferencesMutation } from '@/services/user-service'

function VoiceRadioGroup({ preferences }: { preferences: UserPreferencesDTO }) {
  // Taken from the first answer only: later refreshes leave the user's choice alone.
  const [selected, setSelected] = useState(() => knownVoice(preferences.voice))
  const { mutateAsync } = useUpdateUserPreferencesMutation()
  const latest = useRef({ mutateAsync, stored: preferences.voice })
  useEffect(() => {
    latest.current = { mutateAsync, stored: preferences.voice }
  })
  // Made once per visit; saves still waiting when the page goes away go out in their turn.
  const [queue] = useState(() =>
    createSettingSaveQueue<OrvantideVoice>(
      (voice) => latest.current.mutateAsync({ voice }),
      () => latest.current.stored,
    ),
  )
  const save = useDebouncedCallback(queue, SAVE_DELAY_MS)

  const select = (voice: OrvantideVoice) => {
    setSelected(voice)
    save(voice)
  }

  return (
    <RadioGroup
      // '' keeps the group controlled with nothing checked.
      value={selected ?? ''}
      onValueChange={(value) => {
        const voice = knownVoice(value)
        if (voice) select(voice)
      }}
      aria-label="Voices"
      className="flex max-w-xl flex-col gap-3"
    >
      {VOICES.map((voice) => (
        <VoiceItem key={voice.value} voice={voice} selected={voice.value === selected} onSelect={select} />
      ))}
    </RadioGroup>
  )
}

/** The narration voice, with a sample of each to listen to. */
export function VoiceSelection() {
  return (
    <PreferencesSection title="Voices" description="Select your preferred voice.">
      {(preferences) => <VoiceRadioGroup preferences={preferences} />}
    </PreferencesSection>
  )
}
