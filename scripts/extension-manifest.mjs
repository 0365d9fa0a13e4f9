// Turns the interface's manifest into the browser extension's: the keyboard
// command, the service worker, the icons, and permissions for the active tab
// and the backend's origin only.
//   node scripts/extension-manifest.mjs <built manifest.json> <extras.json> <backend URL>
import { readFileSync, writeFileSync } from 'node:fs'

export function extensionManifest(base, extras, backendUrl) {
  const origin = new URL(backendUrl).origin
  const icons = extras.icons
  return {
    ...base,
    ...extras,
    action: { ...base.action, default_icon: icons },
    icons,
    permissions: ['activeTab'],
    host_permissions: [`${origin}/*`],
  }
}

if (process.argv[1] && import.meta.url.endsWith(process.argv[1].split('/').pop())) {
  const [manifestPath, extrasPath, backendUrl] = process.argv.slice(2)
  if (!backendUrl) throw new Error('usage: extension-manifest.mjs <manifest.json> <extras.json> <backend URL>')
  const manifest = extensionManifest(
    JSON.parse(readFileSync(manifestPath, 'utf8')),
    JSON.parse(readFileSync(extrasPath, 'utf8')),
    backendUrl,
  )
  writeFileSync(manifestPath, `${JSON.stringify(manifest, null, 2)}\n`)
}
