import { Pause, Play } from 'lucide-react'
import { useId } from 'react'
import { RadioGroupItem } from '@/components/ui/radio-group'
import { useVoiceSample } from '@/hooks/voice-sample-hook'
import { cn } from '@/lib/utils'
import type { OrvantideVoice } from '@/services/api-service'
import type { VoiceOption } from '@/components/settings/voices'

export interface VoiceItemProps {
  voice: VoiceOption
  selected: boolean
  onSelect: (voice: OrvantideVoice) => void
}

/** One voice of the radio group: picture, name and waveform select it; the play button only plays. */
export function VoiceItem({ voice, selected, onSelect }: VoiceItemProps) {
  const nameId = useId()
  const { containerRef, playing, ready, toggle } = useVoiceSample(voice.sample)

  return (
    <div
      className={cn(
        'flex items-center gap-3 rounded-xl border bg-background p-3 transition-colors',
        selected ? 'border-primary ring-1 ring-primary' : 'border-border hover:bg-accent/50',
      )}
    >
      <RadioGroupItem value={voice.value} aria-labelledby={nameId} />
      <div className="flex min-w-0 flex-1 cursor-pointer items-center gap-3" onClick={() => onSelect(voice.value)}>
        <img
          src={voice.picture}
          alt=""
          width={48}
          height={48}
          className="size-12 shrink-0 rounded-full border border-border object-cover"
        />
        <div className="flex min-w-0 flex-col gap-1.5">
          <span id={nameId} className="truncate text-sm font-medium">
            {voice.label}
          </span>
          <div ref={containerRef} aria-hidden className="h-5 w-[180px] max-w-full" />
        </div>
      </div>
      <button
        type="button"
        data-ready={ready || undefined}
        aria-label={`${playing ? 'Pause' : 'Play'} ${voice.label} sample`}
        onClick={toggle}
        className={cn(
          'flex size-9 shrink-0 cursor-pointer items-center justify-center rounded-full border border-primary transition-colors outline-none focus-visible:ring-2 focus-visible:ring-ring focus-visible:ring-offset-2',
          playing ? 'bg-primary text-white hover:bg-primary/90' : 'bg-background text-primary hover:bg-accent',
        )}
      >
        {playing ? (
          <Pause aria-hidden className="size-4 fill-current" />
        ) : (
          <Play aria-hidden className="ml-0.5 size-4 fill-current" />
        )}
      </button>
    </div>
  )
}
