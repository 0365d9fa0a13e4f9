import { atomWithStorage } from 'jotai/utils'
import type { ExtensionTab } from '@/lib/extension-utils'

/** The popup's chosen tab, restored when it opens again. */
export const extensionTabNavAtom = atomWithStorage<ExtensionTab>('extensionTabNav', 'addUrl', undefined, {
  getOnInit: true,
})
