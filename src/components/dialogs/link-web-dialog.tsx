import { zodResolver } from '@hookform/resolvers/zod'
import { LinkIcon } from 'lucide-react'
import { useForm } from 'react-hook-form'
import { toast } from 'sonner'
import { z } from 'zod'
import { useDialogClose } from '@/components/dialogs/dialog-dropdown'
import { Button } from '@/components/ui/button'
import { DialogTitle } from '@/components/ui/dialog'
import { Form, FormControl, FormField, FormItem, FormLabel, FormMessage } from '@/components/ui/form'
import { Input } from '@/components/ui/input'
import { ApiException } from '@/lib/exceptions'
import { trackLogUploadAudioInteraction } from '@/services/analytics-service'
import { useRequestUrlAudioConversionMutation } from '@/services/audio-service'

/** Any absolute URL the platform's parser takes, whatever its scheme. */
export function isAbsoluteUrl(text: string): boolean {
  try {
    new URL(text)
    return true
  } catch {
    return false
  }
}

export const linkFormSchema = z.object({ url: z.string().refine(isAbsoluteUrl, { message: 'Invalid url' }) })

type LinkFormValues = z.infer<typeof linkFormSchema>

export function LinkWebDialog({ closeAction }: { closeAction?: () => void }) {
  const { closeDialog } = useDialogClose()
  const conversion = useRequestUrlAudioConversionMutation()
  const form = useForm<LinkFormValues>({
    resolver: zodResolver(linkFormSchema),
    defaultValues: { url: '' },
    mode: 'onSubmit',
    reValidateMode: 'onChange',
  })

  const submit = form.handleSubmit(async ({ url }) => {
    trackLogUploadAudioInteraction({ location: 'link_dialog', interaction: 'link_submitted', url })
    try {
      await conversion.mutateAsync(url)
      toast.success(`Added ${url} to your library`)
      ;(closeAction ?? closeDialog)()
    } catch (error) {
      toast.error(ApiException.getErrorMessage(error, 'There was an error while requesting conversion'))
    } finally {
      conversion.reset()
    }
  })

  return (
    <Form {...form}>
      <form onSubmit={submit} noValidate className="grid min-w-0 gap-4">
        <div className="flex flex-col items-start gap-2">
          <span className="flex size-10 items-center justify-center rounded-full bg-primary/10 text-primary">
            <LinkIcon aria-hidden className="size-5" />
          </span>
          <DialogTitle>Link to web page</DialogTitle>
          <p className="text-sm text-muted-foreground">Paste the URL of a website or pdf</p>
        </div>
        <FormField
          control={form.control}
          name="url"
          render={({ field }) => (
            <FormItem>
              <FormLabel>URL</FormLabel>
              <FormControl>
                <Input
                  type="text"
                  inputMode="url"
                  autoComplete="off"
                  spellCheck={false}
                  placeholder="www.example.com"
                  autoFocus
                  onPaste={(event) =>
                    trackLogUploadAudioInteraction({
                      location: 'link_dialog',
                      interaction: 'link_pasted',
                      url: event.clipboardData.getData('text'),
                    })
                  }
                  {...field}
                />
              </FormControl>
              <FormMessage />
            </FormItem>
          )}
        />
        <hr />
        {/* Stays enabled while the request runs. */}
        <Button type="submit" className="w-full">
          Convert to audio
        </Button>
      </form>
    </Form>
  )
}
