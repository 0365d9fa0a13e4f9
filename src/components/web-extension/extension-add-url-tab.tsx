import { useLocation, useSearch } from '@tanstack/react-router'
import { LinkIcon } from 'lucide-react'
import { useEffect, useState } from 'react'
import { Button } from '@/components/ui/button'
import { Input } from '@/components/ui/input'
import { ExtensionTipBox } from '@/components/web-extension/extension-tip-box'
import { RecentConversionBox } from '@/components/web-extension/recent-conversion-box'
import { useSendResultReturn } from '@/hooks/send-result-return-hook'
import { SHOW_RECENT_CONVERSION } from '@/lib/env'
import { sendButtonLabel } from '@/lib/extension-utils'
import { useRequestUrlAudioConversionMutation } from '@/services/audio-service'

/** Sends an address, as typed or as handed over in the query's `contentURL`. */
export function ExtensionAddUrlTab() {
  const [url, setUrl] = useState('')
  const search: { contentURL?: unknown } = useSearch({ strict: false })
  const searchStr = useLocation({ select: (location) => location.searchStr })
  const contentURL = search.contentURL
  const mutation = useRequestUrlAudioConversionMutation()
  useSendResultReturn(mutation.status, mutation.reset)

  // Every new query replaces the text, even what the user typed since.
  useEffect(() => {
    // The router reads values as JSON where they parse; an address never
    // changes that way, but a bare number would.
    if (contentURL !== undefined && contentURL !== null) setUrl(String(contentURL))
  }, [searchStr, contentURL])

  const send = () => {
    if (!url) return
    mutation.mutate(url)
  }

  return (
    <div className="flex flex-col gap-4">
      <div className="relative">
        <LinkIcon aria-hidden className="absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground" />
        <Input
          aria-label="URL"
          placeholder="https://www.example.com/article"
          value={url}
          onChange={(event) => setUrl(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && mutation.status === 'idle') send()
          }}
          className="pl-9"
        />
      </div>
      <Button className="w-full rounded-full" disabled={mutation.status !== 'idle'} onClick={send}>
        {sendButtonLabel(mutation.status)}
      </Button>
      {SHOW_RECENT_CONVERSION ? <RecentConversionBox /> : null}
      <ExtensionTipBox />
    </div>
  )
}
