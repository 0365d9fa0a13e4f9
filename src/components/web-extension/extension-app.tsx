import { useState } from 'react'
import { ExtensionAppBar } from '@/components/web-extension/extension-app-bar'
import { ExtensionHome } from '@/components/web-extension/extension-home'
import { ExtensionSettings } from '@/components/web-extension/extension-settings'
import type { ExtensionPage } from '@/lib/extension-utils'

/** The popup bar over the current popup page. */
export function ExtensionApp() {
  const [page, setPage] = useState<ExtensionPage>('home')
  return (
    <main className="flex h-full w-full flex-col bg-background">
      <ExtensionAppBar page={page} onPageChange={setPage} />
      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        {page === 'home' ? <ExtensionHome /> : <ExtensionSettings />}
      </div>
    </main>
  )
}
