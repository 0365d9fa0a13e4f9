import * as Collapsible from '@radix-ui/react-collapsible'
import * as Separator from '@radix-ui/react-separator'
import * as ToggleGroup from '@radix-ui/react-toggle-group'
import { useQueryClient } from '@tanstack/react-query'
import { ChevronDown } from 'lucide-react'
import { useEffect, useId, useMemo, useState } from 'react'
import { Button } from '@/components/ui/button'
import { Dialog, DialogContent, DialogDescription, DialogTitle } from '@/components/ui/dialog'
import { Label } from '@/components/ui/label'
import { Switch } from '@/components/ui/switch'
import { logger } from '@/lib/logger'
import {
  exportRows,
  exportText,
  includedColumns,
  INITIAL_EXPORT_CHOICES,
  type ExportChoices,
  type ExportFormat,
  type PossibleColumn,
} from '@/lib/notes-utils'
import { saveTextFile } from '@/lib/save-file'
import { cn } from '@/lib/utils'
import { fetchChapterDetailsForExport } from '@/services/audio-service'
import type { Note } from '@/services/notes-service'
import { useUserToken } from '@/services/user-service'

export const EXPORT_FILE_NAME = 'notes-export.txt'
const CLOSE_AFTER_EXPORT_MS = 150

/**
 * The choices of one export dialog, held by the panel that offers it so they
 * last while that panel is on screen.
 */
export function useExportChoices() {
  return useState<ExportChoices>(INITIAL_EXPORT_CHOICES)
}

export interface ExportNotesDialogProps {
  notes: Note[]
  open: boolean
  onOpenChange: (open: boolean) => void
  choices: ExportChoices
  onChoicesChange: (choices: ExportChoices) => void
}

export function ExportNotesDialog({ open, onOpenChange, ...props }: ExportNotesDialogProps) {
  return (
    <Dialog open={open} onOpenChange={onOpenChange}>
      <DialogContent showCloseButton={false} className="max-h-[85vh] overflow-y-auto sm:max-w-2xl">
        <ExportPanel {...props} close={() => onOpenChange(false)} />
      </DialogContent>
    </Dialog>
  )
}

const SWITCHES: { key: keyof ExportChoices; label: string }[] = [
  { key: 'includePage', label: 'Include Page' },
  { key: 'includeParagraph', label: 'Include Paragraph' },
  { key: 'includeUpdatedAt', label: 'Include Updated at' },
  { key: 'includeCreatedAt', label: 'Include Created at' },
  { key: 'includeTimestamp', label: 'Include Timestamp' },
]

interface Computed {
  columns: PossibleColumn[]
  rows: string[][]
}

function ExportPanel({
  notes,
  choices,
  onChoicesChange,
  close,
}: Omit<ExportNotesDialogProps, 'open' | 'onOpenChange'> & { close: () => void }) {
  const client = useQueryClient()
  const { token } = useUserToken()
  const columns = includedColumns(choices)
  const columnsKey = columns.join('\n')
  // Until the values are in, the header stands alone (CSV) or nothing (TXT).
  const [computed, setComputed] = useState<Computed>({ columns, rows: [] })
  const id = useId()

  useEffect(() => {
    let current = true
    const wanted = columnsKey.split('\n') as PossibleColumn[]
    exportRows(notes, wanted, (audioId, chapterId) =>
      fetchChapterDetailsForExport(client, token, audioId, chapterId),
    ).then(
      (rows) => {
        if (current) setComputed({ columns: wanted, rows })
      },
      // The text computed before stays in the preview and the file.
      (error: unknown) => logger.error('Error preparing the notes export', error),
    )
    return () => {
      current = false
    }
  }, [notes, columnsKey, client, token])

  const text = useMemo(() => exportText(choices.format, computed.columns, computed.rows), [choices.format, computed])
  const set = (changes: Partial<ExportChoices>) => onChoicesChange({ ...choices, ...changes })

  return (
    <>
      <div className="flex items-center justify-between gap-4">
        <DialogTitle>Export</DialogTitle>
        <Button
          onClick={() => {
            saveTextFile(EXPORT_FILE_NAME, text)
            setTimeout(close, CLOSE_AFTER_EXPORT_MS)
          }}
        >
          Export
        </Button>
      </div>
      <DialogDescription className="sr-only">Export notes as CSV or plain text</DialogDescription>
      <div className="flex items-center gap-3 text-sm">
        <span className="font-medium">Format:</span>
        <ToggleGroup.Root
          type="single"
          value={choices.format}
          // Pressing the chosen format keeps it: the group never becomes empty.
          onValueChange={(value) => {
            if (value) set({ format: value as ExportFormat })
          }}
          className="flex gap-1 rounded-md bg-muted p-1"
          aria-label="Format"
        >
          {(['CSV', 'TXT'] as const).map((name) => (
            <ToggleGroup.Item
              key={name}
              value={name}
              className="cursor-pointer rounded px-3 py-1 text-sm font-medium text-muted-foreground data-[state=on]:bg-background data-[state=on]:text-foreground data-[state=on]:shadow-xs"
            >
              {name}
            </ToggleGroup.Item>
          ))}
        </ToggleGroup.Root>
      </div>
      <div className="flex min-h-0 flex-col gap-3">
        <Separator.Root className="h-px w-full shrink-0 bg-border" />
        <pre
          data-testid="export-preview"
          className="max-h-72 min-h-24 overflow-auto rounded-md border bg-muted/40 p-3 font-mono text-xs leading-relaxed whitespace-pre"
        >
          {text}
        </pre>
      </div>
      <Collapsible.Root open={choices.optionsOpen} onOpenChange={(optionsOpen) => set({ optionsOpen })}>
        <Collapsible.Trigger asChild>
          <Button variant="ghost" className="-ml-2 px-2">
            Advanced options
            <ChevronDown
              aria-hidden
              className={cn('size-4 transition-transform', choices.optionsOpen && 'rotate-180')}
            />
          </Button>
        </Collapsible.Trigger>
        <Collapsible.Content className="grid gap-3 pt-2 sm:grid-cols-2">
          {SWITCHES.map(({ key, label }) => (
            <div key={key} className="flex items-center gap-3">
              <Switch
                id={`${id}-${key}`}
                checked={Boolean(choices[key])}
                onCheckedChange={(checked) => set({ [key]: checked })}
              />
              <Label htmlFor={`${id}-${key}`}>{label}</Label>
            </div>
          ))}
        </Collapsible.Content>
      </Collapsible.Root>
    </>
  )
}
