import { useCallback } from 'react'
import { create } from 'zustand'
import { isOn } from '@/lib/env'

export type FeatureFlag =
  | 'SHOW_PLAN_SWITCHER'
  | 'FORCE_RESUBSCRIBE_DIALOG'
  | 'SHOW_RESIZABLE_HOME_PAGE'
  | 'SHOW_DELETE_ACCOUNT_OTP_EMAIL'
  | 'SHOW_RECENTLY_PLAYED'
  | 'SHOW_NEW_CATEGORIES'
  | 'SHOW_PLAN'
  | 'SHOW_REFER_A_FRIEND'
  | 'SHOW_FILES_TAB'
  | 'SHOW_NOTIFICATIONS'
  | 'SHOW_SHUFFLE'
  | 'SHOW_LOOP'
  | 'SHOW_REGISTER'
  | 'QUERY_DEVTOOLS'
  | 'ROUTER_DEVTOOLS'
  | 'MOCK_SUBSCRIPTION_ENDPOINT'
  | 'FEATURE_FLAG_DEVTOOLS'

export type FeatureFlagTag =
  'Dev Tool' | 'Needs UI Design' | 'Needs Backend' | 'Needs Frontend' | 'Ready For Review' | 'In Staging' | 'Disabled'

export interface FeatureFlagMetadata {
  description?: string
  tags: FeatureFlagTag[]
}

// Start values, fixed once per page load. Object order is the order the
// developer dialog lists the flags in.
export const envFlags: Record<FeatureFlag, boolean> = {
  SHOW_PLAN_SWITCHER: isOn(import.meta.env.APP_SHOW_PLAN_SWITCHER),
  FORCE_RESUBSCRIBE_DIALOG: isOn(import.meta.env.APP_FORCE_RESUBSCRIBE_DIALOG),
  SHOW_RESIZABLE_HOME_PAGE: isOn(import.meta.env.APP_SHOW_RESIZABLE_HOME_PAGE),
  SHOW_DELETE_ACCOUNT_OTP_EMAIL: isOn(import.meta.env.APP_SHOW_DELETE_ACCOUNT_OTP_EMAIL),
  SHOW_RECENTLY_PLAYED: isOn(import.meta.env.APP_SHOW_RECENTLY_PLAYED),
  SHOW_NEW_CATEGORIES: isOn(import.meta.env.APP_SHOW_NEW_CATEGORIES),
  SHOW_PLAN: isOn(import.meta.env.APP_SHOW_PlAN),
  SHOW_REFER_A_FRIEND: isOn(import.meta.env.SHOW_REFER_A_FRIEND),
  SHOW_FILES_TAB: isOn(import.meta.env.APP_SHOW_FILES_TAB),
  SHOW_NOTIFICATIONS: isOn(import.meta.env.APP_SHOW_NOTIFICATIONS),
  SHOW_SHUFFLE: isOn(import.meta.env.APP_SHOW_SHUFFLE),
  SHOW_LOOP: isOn(import.meta.env.APP_SHOW_LOOP),
  SHOW_REGISTER: isOn(import.meta.env.APP_SHOW_REGISTER),
  QUERY_DEVTOOLS: isOn(import.meta.env.APP_QUERY_DEVTOOLS),
  ROUTER_DEVTOOLS: isOn(import.meta.env.APP_ROUTER_DEVTOOLS),
  // Never on from the build in production; only the developer dialog can turn it on there.
  MOCK_SUBSCRIPTION_ENDPOINT:
    isOn(import.meta.env.APP_MOCK_SUBSCRIPTION_ENDPOINT) && import.meta.env.MODE !== 'production',
  FEATURE_FLAG_DEVTOOLS: isOn(import.meta.env.APP_FEATURE_FLAG_DEVTOOLS),
}

export const featureFlagMetadata: Record<FeatureFlag, FeatureFlagMetadata> = {
  SHOW_PLAN_SWITCHER: { description: 'Plan switcher on plan page', tags: ['Needs Frontend'] },
  FORCE_RESUBSCRIBE_DIALOG: { description: 'Force user to resubscribe dialog.', tags: ['Needs Frontend'] },
  SHOW_RESIZABLE_HOME_PAGE: {
    description: 'Resizable home page layout.',
    tags: ['In Staging', 'Ready For Review'],
  },
  SHOW_DELETE_ACCOUNT_OTP_EMAIL: { description: 'OTP email for account deletion.', tags: ['Needs Backend'] },
  SHOW_RECENTLY_PLAYED: { description: 'Must open side bar to see.', tags: ['Needs Backend'] },
  SHOW_NEW_CATEGORIES: { description: 'Affects home page layout. UI mocked out.', tags: ['Needs Backend'] },
  SHOW_PLAN: { description: 'Subscription management page.', tags: ['Needs Backend'] },
  SHOW_REFER_A_FRIEND: { description: 'Under user avatar.', tags: ['Needs Frontend'] },
  SHOW_FILES_TAB: {
    description: 'Only navbar link implemented. Just redirects to home page.',
    tags: ['Needs Frontend'],
  },
  SHOW_NOTIFICATIONS: {
    description: 'App bar icon',
    tags: ['Needs Backend', 'Needs Frontend', 'Needs UI Design'],
  },
  SHOW_SHUFFLE: { description: 'Shuffle audio button. Works as expected.', tags: ['Disabled'] },
  SHOW_LOOP: { description: 'Loop audio button. Works as expected.', tags: ['Disabled'] },
  SHOW_REGISTER: {
    description: 'Soon to be removed. Replaced by staging webflow.',
    tags: ['Dev Tool'],
  },
  QUERY_DEVTOOLS: { description: 'Query cache developer panel. Not for production.', tags: ['Dev Tool'] },
  ROUTER_DEVTOOLS: { description: 'Router developer panel. Not for production.', tags: ['Dev Tool'] },
  MOCK_SUBSCRIPTION_ENDPOINT: { description: 'Mock subscription endpoint for dev.', tags: ['Dev Tool'] },
  FEATURE_FLAG_DEVTOOLS: { description: 'This dialog :)', tags: ['Dev Tool'] },
}

export interface FeatureFlagState {
  flags: Record<FeatureFlag, boolean>
  metadata: Record<FeatureFlag, FeatureFlagMetadata>
  setFlag: (flag: FeatureFlag, value: boolean) => void
}

// In memory only: a reload brings back the build values.
export const useFeatureFlagStore = create<FeatureFlagState>()((set) => ({
  flags: { ...envFlags },
  metadata: featureFlagMetadata,
  setFlag: (flag, value) => set((state) => ({ flags: { ...state.flags, [flag]: value } })),
}))

/** Current value of one flag and a setter for it; re-renders when the flag changes. */
export function useFeatureFlag(flag: FeatureFlag): [boolean, (value: boolean) => void] {
  const value = useFeatureFlagStore((state) => state.flags[flag])
  const setFlag = useFeatureFlagStore((state) => state.setFlag)
  const set = useCallback((next: boolean) => setFlag(flag, next), [setFlag, flag])
  return [value, set]
}
