import { useAtom } from 'jotai'
import { ExtensionAddFileTab } from '@/components/web-extension/extension-add-file-tab'
import { ExtensionAddUrlTab } from '@/components/web-extension/extension-add-url-tab'
import type { ExtensionTab } from '@/lib/extension-utils'
import { cn } from '@/lib/utils'
import { extensionTabNavAtom } from '@/stores/extension-tab-atom'

const TABS: { value: ExtensionTab; label: string }[] = [
  { value: 'addUrl', label: 'Add URL' },
  { value: 'addFile', label: 'Add file' },
]

/** The two ways to send something; the chosen one is remembered. */
export function ExtensionHome() {
  const [stored, setTab] = useAtom(extensionTabNavAtom)
  // Anything else in storage counts as the default.
  const tab: ExtensionTab = stored === 'addFile' ? 'addFile' : 'addUrl'
  return (
    <div className="flex flex-col gap-4">
      <div role="tablist" className="grid grid-cols-2 rounded-full bg-muted p-1">
        {TABS.map(({ value, label }) => (
          <button
            key={value}
            type="button"
            role="tab"
            id={`extension-tab-${value}`}
            aria-selected={tab === value}
            aria-controls="extension-tab-panel"
            onClick={() => setTab(value)}
            className={cn(
              'cursor-pointer rounded-full py-1.5 text-sm font-medium text-muted-foreground transition-colors',
              tab === value && 'bg-background text-foreground shadow-sm',
            )}
          >
            {label}
          </button>
        ))}
      </div>
      <div role="tabpanel" id="extension-tab-panel" aria-labelledby={`extension-tab-${tab}`}>
        {tab === 'addUrl' ? <ExtensionAddUrlTab /> : <ExtensionAddFileTab />}
      </div>
    </div>
  )
}
