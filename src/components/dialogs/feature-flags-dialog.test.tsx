import { render, screen, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { Toaster } from 'sonner'
import { afterEach, describe, expect, it } from 'vitest'
import { FeatureFlagsDialog } from '@/components/dialogs/feature-flags-dialog'
import { envFlags, useFeatureFlagStore } from '@/stores/feature-flag-store'

describe('FeatureFlagsDialog', () => {
  afterEach(() => {
    useFeatureFlagStore.setState({ flags: { ...envFlags } })
  })

  it('lists every flag in store order and flips one at once', async () => {
    render(
      <>
        <Toaster />
        <FeatureFlagsDialog open onOpenChange={() => {}} />
      </>,
    )
    const dialog = screen.getByRole('dialog', { name: 'Feature Flags 🚩' })
    const switches = within(dialog).getAllByRole('switch')
    expect(switches.map((s) => s.id.replace('feature-flag-', ''))).toEqual(Object.keys(envFlags))
    expect(within(dialog).getByText('This dialog :)')).toBeInTheDocument()
    expect(within(dialog).getAllByText('#Dev Tool')).toHaveLength(5)

    const loop = within(dialog).getByRole('switch', { name: 'SHOW_LOOP' })
    expect(loop).not.toBeChecked()
    await userEvent.click(loop)
    expect(loop).toBeChecked()
    expect(useFeatureFlagStore.getState().flags.SHOW_LOOP).toBe(true)

    await userEvent.click(within(dialog).getByRole('button', { name: 'Show Toast' }))
    expect(await screen.findByText("I'm a toast!")).toBeInTheDocument()
  })
})
