import { useAtom } from 'jotai'
import { LightbulbIcon, XIcon } from 'lucide-react'
import type { ReactNode } from 'react'
import { hideExtensionTipAtom } from '@/stores/extension-tip-atom'

function WindowsLogo() {
  return (
    <svg viewBox="0 0 16 16" aria-label="Windows logo" role="img" className="size-4 fill-current">
      <path d="M0 2.2 6.5 1.3v6.2H0zm7.3-1L16 0v7.5H7.3zM0 8.4h6.5v6.3L0 13.8zm7.3 0H16V16l-8.7-1.2z" />
    </svg>
  )
}

function AppleLogo() {
  return (
    <svg viewBox="0 0 16 16" aria-label="Apple logo" role="img" className="size-4 fill-current">
      <path d="M11.2 0c.1 1-.3 1.9-.9 2.6-.6.7-1.5 1.2-2.4 1.1-.1-.9.3-1.9.9-2.5C9.4.5 10.4 0 11.2 0zM14 11.6c-.4.9-.6 1.3-1.1 2.1-.7 1.1-1.7 2.3-2.9 2.3-1.1 0-1.3-.7-2.8-.7s-1.8.7-2.8.7c-1.2 0-2.2-1.2-2.9-2.3C-.4 10.6-.6 7 .7 5.1c.9-1.3 2.2-2 3.5-2 1.3 0 2.1.7 3.2.7 1 0 1.7-.7 3.2-.7 1.1 0 2.3.6 3.1 1.7-2.8 1.5-2.3 5.5.3 6.8z" />
    </svg>
  )
}

function KeyRow({ logo, system, keys }: { logo: ReactNode; system: string; keys: string }) {
  return (
    <div className="flex items-center gap-2 text-sm">
      {logo}
      <span className="w-16">{system}</span>
      <kbd className="rounded border bg-background px-1.5 py-0.5 font-mono text-xs">{keys}</kbd>
    </div>
  )
}

/** The keyboard shortcut of the browser extension; gone for good once dismissed. */
export function ExtensionTipBox() {
  const [hidden, setHidden] = useAtom(hideExtensionTipAtom)
  if (hidden) return null
  return (
    <section aria-label="Tip" className="relative flex flex-col gap-2 rounded-xl bg-primary/[0.06] p-4">
      <div className="flex items-center justify-between">
        <LightbulbIcon aria-hidden className="size-5 text-primary" />
        <button
          type="button"
          aria-label="Close tip"
          onClick={() => setHidden(true)}
          className="cursor-pointer rounded-full p-1 text-muted-foreground hover:bg-primary/10 hover:text-foreground"
        >
          <XIcon aria-hidden className="size-4" />
        </button>
      </div>
      <h2 className="text-sm font-semibold">Tip</h2>
      <p className="text-sm text-muted-foreground">You can save new URLs with</p>
      <KeyRow logo={<WindowsLogo />} system="Windows" keys="CTRL + Shift + A" />
      <KeyRow logo={<AppleLogo />} system="Mac" keys="⌘ + Shift + A" />
    </section>
  )
}
