import { atom } from 'jotai'

export type ReadalongSidebarState = 'closed' | 'chapters' | 'notes'

// In memory for the whole interface: survives leaving the read-along page,
// not a restart.
export const readalongSidebarStateAtom = atom<ReadalongSidebarState>('closed')
