import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { afterEach, beforeEach, describe, expect, it } from 'vitest'
import { ProfileMenu } from '@/components/home/profile-menu'
import { REFERRAL_SHARE_LINK } from '@/components/dialogs/refer-a-friend-dialog'
import { useFeatureFlagStore } from '@/stores/feature-flag-store'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'

beforeEach(() => {
  captureConsole()
  useUserStore.setState({ user: { email: 'ada@example.com', token: 'tok-1', rssUrl: '', userId: 'u-1' } })
})

afterEach(() => useFeatureFlagStore.getState().setFlag('SHOW_REFER_A_FRIEND', false))

describe('refer a friend', () => {
  it.each([false, true])('flag %s: the menu entry is there only with the flag', async (flag) => {
    useFeatureFlagStore.getState().setFlag('SHOW_REFER_A_FRIEND', flag)
    await renderLibraryView(<ProfileMenu />)
    await userEvent.setup().click(screen.getByRole('button', { name: 'Profile' }))
    await screen.findByRole('menu')
    expect(screen.queryByRole('menuitem', { name: 'Refer a friend' }) !== null).toBe(flag)
  })

  it('opens the dialog with its share links and closes it', async () => {
    useFeatureFlagStore.getState().setFlag('SHOW_REFER_A_FRIEND', true)
    await renderLibraryView(<ProfileMenu />)
    const actions = userEvent.setup()
    await actions.click(screen.getByRole('button', { name: 'Profile' }))
    await actions.click(await screen.findByRole('menuitem', { name: 'Refer a friend' }))

    const dialog = await screen.findByRole('dialog', { name: 'Refer a friend' })
    expect(within(dialog).getByText(/Give 1 month get 1 month free/)).toHaveTextContent(
      'Give 1 month get 1 month freewhen they subscribe.',
    )
    expect(within(dialog).getByLabelText('Share link')).toHaveValue(REFERRAL_SHARE_LINK)
    expect(within(dialog).getByLabelText('Share link')).toHaveAttribute('readonly')

    await actions.click(within(dialog).getByRole('button', { name: 'Close' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument())
  })
})
