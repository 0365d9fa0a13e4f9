import { BackButtonRow } from '@/components/misc/back-button-row'
import { AudioNoteCaptureToggle } from '@/components/settings/audio-note-capture-toggle'
import { VoiceSelection } from '@/components/settings/voice-selection'

/** The user's narration voice and note-capture length. */
export function SettingsPage() {
  return (
    <main className="flex w-full flex-col gap-6 bg-background px-4 pt-4 pb-8 text-foreground sm:px-6">
      <BackButtonRow />
      <div className="flex flex-col gap-4">
        <h1 className="text-2xl font-semibold">Settings</h1>
        <hr className="border-border" />
      </div>
      <VoiceSelection />
      <AudioNoteCaptureToggle />
    </main>
  )
}
