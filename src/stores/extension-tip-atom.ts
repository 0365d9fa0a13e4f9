import { atomWithStorage } from 'jotai/utils'

/** Whether the popup's tip was dismissed; shown again after sign-out. */
export const hideExtensionTipAtom = atomWithStorage('hideExtensionTipAtom', false)
