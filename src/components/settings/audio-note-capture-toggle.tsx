import { useId, useState } from 'react'
import { PreferencesSection, SAVE_DELAY_MS } from '@/components/settings/preferences-section'
import { Label } from '@/components/ui/label'
import { Switch } from '@/components/ui/switch'
import { useDebouncedCallback } from '@/hooks/debounce-hook'
import type { UserPreferencesDTO } from '@/services/api-service'
import type { NoteCaptureLength } from '@/services/local-note-capture'
import { useUpdateUserPreferencesMutation } from '@/services/user-service'

export function noteCaptureLabel(length: NoteCaptureLength): string {
  return `Capture ${length === 'sentence' ? 'Sentence' : 'Paragraph'}`
}

function NoteCaptureSwitch({ preferences }: { preferences: UserPreferencesDTO }) {
  const switchId = useId()
  // The read fills in a missing length, so this is always one of the two.
  const [length, setLength] = useState<NoteCaptureLength>(() => preferences.audio_note_capture ?? 'sentence')
  const { mutate } = useUpdateUserPreferencesMutation()
  const save = useDebouncedCallback((value: NoteCaptureLength) => mutate({ audio_note_capture: value }), SAVE_DELAY_MS)

  return (
    <div className="flex items-center gap-3">
      <Switch
        id={switchId}
        checked={length === 'sentence'}
        onCheckedChange={(checked) => {
          const value: NoteCaptureLength = checked ? 'sentence' : 'paragraph'
          setLength(value)
          save(value)
        }}
      />
      <Label htmlFor={switchId} className="cursor-pointer">
        {noteCaptureLabel(length)}
      </Label>
    </div>
  )
}

/** Whether a note taken during playback captures the sentence or the paragraph being read. */
export function AudioNoteCaptureToggle() {
  return (
    <PreferencesSection
      title="Note Text Length"
      description="Choose to capture paragraphs or sentences when adding an audio note."
    >
      {(preferences) => <NoteCaptureSwitch preferences={preferences} />}
    </PreferencesSection>
  )
}
