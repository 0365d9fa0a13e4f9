import { atomWithStorage } from 'jotai/utils'

/** Every conversion requested in this profile, oldest first; emptied at sign-out. */
export const sessionConversionHistoryAtom = atomWithStorage<object[]>('sessionConversionHistoryAtom', [])
