import * as Toggle from '@radix-ui/react-toggle'
import * as ToggleGroup from '@radix-ui/react-toggle-group'
import { useNavigate } from '@tanstack/react-router'
import { useAtom } from 'jotai'
import { ChevronLeft, ListOrdered, NotebookPen } from 'lucide-react'
import { Button } from '@/components/ui/button'
import { cn } from '@/lib/utils'
import { useAudioPrefs, type FontSize } from '@/stores/audio-store'
import { readalongSidebarStateAtom, type ReadalongSidebarState } from '@/stores/read-along-side-bar-atom'

const SIZES: { value: FontSize; label: string; className: string }[] = [
  { value: 'small', label: 'Small text', className: 'text-xs' },
  { value: 'medium', label: 'Medium text', className: 'text-sm' },
  { value: 'large', label: 'Large text', className: 'text-base' },
]

const TOGGLE_CLASS =
  'inline-flex h-9 cursor-pointer items-center gap-2 rounded-full border px-2.5 text-sm font-medium transition-colors outline-none hover:bg-accent focus-visible:ring-2 focus-visible:ring-ring data-[state=on]:border-primary/30 data-[state=on]:bg-primary/10 data-[state=on]:text-primary @[28rem]:px-3.5'

function PanelToggle({
  panel,
  label,
  icon,
}: {
  panel: Exclude<ReadalongSidebarState, 'closed'>
  label: string
  icon: React.ReactNode
}) {
  const [state, setState] = useAtom(readalongSidebarStateAtom)
  return (
    <Toggle.Root
      pressed={state === panel}
      onPressedChange={(pressed) => setState(pressed ? panel : 'closed')}
      data-testid={`${panel}-toggle`}
      aria-label={label}
      className={TOGGLE_CLASS}
    >
      {icon}
      {/* Beside an open side bar the bar is narrow: the icons alone then. */}
      <span className="hidden @[28rem]:inline">{label}</span>
    </Toggle.Root>
  )
}

export function ReadAlongTopBar({ className }: { className?: string }) {
  const navigate = useNavigate()
  const fontSize = useAudioPrefs((state) => state.fontSize)
  const setFontSize = useAudioPrefs((state) => state.setFontSize)

  return (
    <div className={cn('@container flex h-14 min-w-0 items-center gap-3 border-b px-4', className)}>
      <Button
        variant="outline"
        size="icon"
        aria-label="Back"
        className="size-9 rounded-full"
        onClick={() => void navigate({ to: '/' })}
      >
        <ChevronLeft className="size-5" />
      </Button>
      <ToggleGroup.Root
        type="single"
        value={fontSize}
        // Pressing the chosen size again would clear the choice; it stays instead.
        onValueChange={(value) => {
          if (value) setFontSize(value as FontSize)
        }}
        aria-label="Text size"
        className="flex items-center rounded-full border p-0.5"
      >
        {SIZES.map((size) => (
          <ToggleGroup.Item
            key={size.value}
            value={size.value}
            aria-label={size.label}
            // The size first: its own line height would otherwise win over leading-none
            // and the three labels would not share a baseline.
            className={cn(
              size.className,
              'flex h-8 w-9 cursor-pointer items-end justify-center rounded-full pb-2 leading-none font-semibold text-muted-foreground transition-colors outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring data-[state=on]:bg-accent data-[state=on]:text-foreground',
            )}
          >
            Aa
          </ToggleGroup.Item>
        ))}
      </ToggleGroup.Root>
      <div className="ml-auto flex items-center gap-2">
        <PanelToggle panel="notes" label="Notes" icon={<NotebookPen className="size-4" />} />
        <PanelToggle panel="chapters" label="Chapters" icon={<ListOrdered className="size-4" />} />
      </div>
    </div>
  )
}
