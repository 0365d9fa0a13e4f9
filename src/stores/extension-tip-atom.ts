import { atomWithStorage } from 'jotai/utils'

/** Whether the popup's tip was dismissed; shown again after sign-out. */
// Read at once, so a dismissed tip does not flash up when the popup opens.
export const hideExtensionTipAtom = atomWithStorage('hideExtensionTipAtom', false, undefined, { getOnInit: true })
