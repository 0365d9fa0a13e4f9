import { zodResolver } from '@hookform/resolvers/zod'
import { useMemo, useState } from 'react'
import { useForm } from 'react-hook-form'
import { toast } from 'sonner'
import { z } from 'zod'
import { useDialogClose } from '@/components/dialogs/dialog-dropdown'
import { ItemDialogRow } from '@/components/dialogs/item-dialog-header'
import { AudioBadge, readableTextColor } from '@/components/home/audio-badge'
import { Button } from '@/components/ui/button'
import { DialogTitle } from '@/components/ui/dialog'
import { Form, FormControl, FormField, FormItem, FormLabel, FormMessage } from '@/components/ui/form'
import { Input } from '@/components/ui/input'
import { DEFAULT_TITLE, sameTag, type AudioItemDTO, type TagDTO } from '@/lib/audio-utils'
import { ApiException } from '@/lib/exceptions'
import { tagColorOptions } from '@/lib/library-utils'
import { cn } from '@/lib/utils'
import { useUpdateAudioTagsMutation } from '@/services/audio-service'

// Spelled out: the validator's own default wording changes between versions.
export const newTagSchema = z.object({
  label: z
    .string()
    .min(1, { message: 'String must contain at least 1 character(s)' })
    .max(80, { message: 'String must contain at most 80 character(s)' }),
  color: z
    .string()
    .min(7, { message: 'String must contain at least 7 character(s)' })
    .max(7, { message: 'String must contain at most 7 character(s)' }),
})

export type NewTagValues = z.infer<typeof newTagSchema>

export const DEFAULT_CUSTOM_COLOR = '#000000'

export interface EditTagsDialogProps {
  item: AudioItemDTO
  /** The library tag set, in its order. */
  tagSet: TagDTO[]
  closeAction?: () => void
}

function Swatch({
  color,
  chosen,
  onChoose,
  label,
}: {
  color: string
  chosen: boolean
  onChoose: () => void
  label: string
}) {
  return (
    <button
      type="button"
      aria-label={label}
      aria-pressed={chosen}
      data-color={color}
      onClick={onChoose}
      className={cn(
        'size-6 shrink-0 cursor-pointer rounded-md border border-black/10 transition-shadow focus-visible:outline-2 focus-visible:outline-offset-2 focus-visible:outline-ring',
        chosen && 'ring-2 ring-primary ring-offset-2',
      )}
      style={{ backgroundColor: color }}
    />
  )
}

export function EditTagsDialog({ item, tagSet, closeAction }: EditTagsDialogProps) {
  const { closeDialog } = useDialogClose()
  const [tags, setTags] = useState<TagDTO[]>(item.tags)
  const options = useMemo(() => tagColorOptions(tagSet), [tagSet])
  const [customColor, setCustomColor] = useState(DEFAULT_CUSTOM_COLOR)
  const [chosenSwatch, setChosenSwatch] = useState<number | 'custom'>(0)
  const update = useUpdateAudioTagsMutation()

  const form = useForm<NewTagValues>({
    resolver: zodResolver(newTagSchema),
    defaultValues: { label: '', color: options[0] },
    mode: 'onSubmit',
    reValidateMode: 'onChange',
  })
  const chosenColor = form.watch('color')

  const choose = (swatch: number | 'custom', color: string) => {
    setChosenSwatch(swatch)
    form.setValue('color', color, { shouldValidate: form.formState.isSubmitted })
  }

  const addFromOthers = (tag: TagDTO) => {
    setTags((current) => (current.some((held) => sameTag(held, tag)) ? current : [...current, tag]))
  }

  // No check for an equal tag here: the form adds what it is given.
  const addNew = form.handleSubmit(({ label, color }) => setTags((current) => [...current, { label, color }]))

  const save = async () => {
    try {
      await update.mutateAsync({ audioId: item.audioConversionID, tags })
    } catch (error) {
      toast.error(ApiException.getErrorMessage(error, 'There was an error while updating the audio item'))
      return
    }
    toast.success('Update Successful')
    ;(closeAction ?? closeDialog)()
  }

  return (
    <div className="grid min-w-0 gap-4">
      <ItemDialogRow
        item={item}
        middle={<DialogTitle className="truncate text-base font-semibold">{item.title ?? DEFAULT_TITLE}</DialogTitle>}
        action={<Button onClick={save}>Save</Button>}
      />

      <hr />
      <section aria-labelledby="saved-tags" className="grid gap-2">
        <h3 id="saved-tags" className="text-sm font-semibold">
          Saved Tags
        </h3>
        <div data-testid="saved-tags" className="flex max-h-28 flex-wrap gap-1.5 overflow-y-auto">
          {tags.map((tag, index) => (
            <AudioBadge
              key={index}
              tag={tag}
              onRemove={() => setTags((current) => current.filter((_, i) => i !== index))}
            />
          ))}
        </div>
      </section>

      <hr />
      <section aria-labelledby="other-tags" className="grid gap-2">
        <h3 id="other-tags" className="text-sm font-semibold">
          Other Tags
        </h3>
        <div data-testid="other-tags" className="flex max-h-28 flex-wrap gap-1.5 overflow-y-auto">
          {tagSet.map((tag) => (
            <AudioBadge key={`${tag.label}\u0000${tag.color}`} tag={tag} onAdd={() => addFromOthers(tag)} />
          ))}
        </div>
      </section>

      <Form {...form}>
        <form onSubmit={addNew} noValidate className="grid gap-3 rounded-md border p-3">
          <FormField
            control={form.control}
            name="label"
            render={({ field }) => (
              <FormItem>
                <FormLabel>Label</FormLabel>
                <FormControl>
                  <Input
                    placeholder="Label"
                    autoComplete="off"
                    className="h-9 placeholder:text-current/60"
                    style={{ backgroundColor: chosenColor, color: readableTextColor(chosenColor) }}
                    {...field}
                  />
                </FormControl>
                <FormMessage />
              </FormItem>
            )}
          />
          <FormField
            control={form.control}
            name="color"
            render={() => (
              <FormItem>
                <FormLabel>Color</FormLabel>
                <div className="flex flex-wrap items-center gap-2">
                  {options.map((color, index) => (
                    <Swatch
                      key={color}
                      color={color}
                      label={color}
                      chosen={chosenSwatch === index}
                      onChoose={() => choose(index, color)}
                    />
                  ))}
                  <Swatch
                    color={customColor}
                    label="Custom color"
                    chosen={chosenSwatch === 'custom'}
                    onChoose={() => choose('custom', customColor)}
                  />
                  <input
                    type="color"
                    aria-label="Choose custom color"
                    value={customColor}
                    onChange={(event) => {
                      const color = event.target.value
                      setCustomColor(color)
                      // Already the chosen swatch: the chosen colour follows it.
                      if (chosenSwatch === 'custom') form.setValue('color', color)
                    }}
                    className="h-7 w-9 cursor-pointer rounded border bg-transparent p-0.5"
                  />
                </div>
                <FormMessage />
              </FormItem>
            )}
          />
          <Button type="submit" variant="secondary" className="justify-self-start">
            Add new tag
          </Button>
        </form>
      </Form>
    </div>
  )
}
