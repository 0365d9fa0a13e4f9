import { screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { useState } from 'react'
import { toast } from 'sonner'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { ExitFlowDialog } from '@/components/dialogs/cancel-delete-account-flow/cancel-account-dialog'
import { DialogCloseContext, DialogCloseProvider } from '@/components/dialogs/dialog-dropdown'
import { Button } from '@/components/ui/button'
import { Dialog } from '@/components/ui/dialog'
import { useUserStore } from '@/stores/user-store'
import { captureConsole } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn(), info: vi.fn() }),
}))

const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }

const modes = [
  {
    mode: 'cancellation',
    isDeleteAccount: false,
    heading: 'Why are you canceling?',
    exitButton: 'Cancel subscription',
    changePath: '/stripe/cancel-subscription',
    success: 'Subscription canceled',
    failure: 'Error canceling, please contact support',
  },
  {
    mode: 'deletion',
    isDeleteAccount: true,
    heading: 'Why are you deleting your account?',
    exitButton: 'Delete account',
    changePath: '/user/deleteUser',
    success: 'Account deleted',
    failure: 'Error deleting account, please contact support',
  },
] as const

/** The backend side of leaving: what the survey carried, and how many changes arrived. */
function backend(changePath: string, change: () => Response | Promise<Response>) {
  const surveys: unknown[] = []
  const changes = vi.fn(change)
  server.use(
    http.post(api('/user/post-cancel-survey'), async ({ request }) => {
      surveys.push(await request.json())
      return new HttpResponse(null, { status: 204 })
    }),
    http.post(api(changePath), changes),
    // The cancellation's refetches.
    http.get(api('/payment/subscriptions'), () =>
      HttpResponse.json({ stripe_subscription: null, revenue_cat_subscription: null }),
    ),
    http.get(api('/user/summary'), () => HttpResponse.json({ metering: { is_active_subscription: true } })),
  )
  return { surveys, changes }
}

/** The exit flow in a free-standing dialog host, as the plan page holds it. */
async function openFlow(isDeleteAccount: boolean) {
  await renderLibraryView(
    <DialogCloseProvider trigger={<Button>Open exit flow</Button>}>
      <ExitFlowDialog isDeleteAccount={isDeleteAccount} />
    </DialogCloseProvider>,
  )
  const actions = userEvent.setup()
  const open = async () => {
    await actions.click(screen.getByRole('button', { name: 'Open exit flow' }))
    return screen.findByRole('dialog')
  }
  await open()
  return { actions, open }
}

/** Every step is in the document; only the visible one is not inert. */
function currentStep(): HTMLElement {
  const steps = document.querySelectorAll<HTMLElement>('[data-step]:not([inert])')
  expect(steps).toHaveLength(1)
  return steps[0]
}

beforeEach(() => {
  vi.clearAllMocks()
  captureConsole()
  useUserStore.setState({ user: ada })
})

describe('leaving', () => {
  it.each(modes)('$mode: a three-character reason goes with the survey, then the change', async (mode) => {
    const { surveys, changes } = backend(mode.changePath, () => new HttpResponse(null, { status: 204 }))
    const { actions } = await openFlow(mode.isDeleteAccount)
    const step = within(currentStep())
    expect(step.getByRole('heading', { name: mode.heading })).toBeInTheDocument()
    expect(step.getByText('Please write at least 30 characters')).toBeInTheDocument()

    await actions.type(step.getByRole('textbox', { name: mode.heading }), 'Meh')
    await actions.click(step.getByRole('button', { name: mode.exitButton }))

    await waitFor(() => expect(toast.success).toHaveBeenCalledWith(mode.success))
    expect(changes).toHaveBeenCalledTimes(1)
    expect(surveys).toEqual([
      {
        data: {
          email: ada.email,
          is_user_deleted: mode.isDeleteAccount,
          user_cancel_reason: 'Meh',
          user_liked_features: '',
        },
      },
    ])
    expect(toast.error).not.toHaveBeenCalled()
  })

  it('cancellation: moves on to the confirmation, whose button closes the dialog', async () => {
    backend('/stripe/cancel-subscription', () => new HttpResponse(null, { status: 204 }))
    const { actions } = await openFlow(false)

    await actions.click(within(currentStep()).getByRole('button', { name: 'Cancel subscription' }))

    await waitFor(() => expect(currentStep()).toHaveAttribute('data-step', '2'))
    const confirmation = within(currentStep())
    expect(confirmation.getByRole('heading', { name: 'Your subscription has been canceled' })).toBeInTheDocument()
    expect(
      confirmation.getByText('Thanks for giving us a try! We hope you’ll come back in the future 👋'),
    ).toBeInTheDocument()
    expect(
      confirmation.getByText('NOTE: If you have an app store subscription, please make sure it’s canceled as well.', {
        exact: false,
      }),
    ).toBeInTheDocument()
    expect(confirmation.getByText('We can’t cancel mobile app store subscriptions on your behalf.').tagName).toBe(
      'STRONG',
    )
    expect(useUserStore.getState().user).toEqual(ada)

    await actions.click(confirmation.getByRole('button', { name: 'Back to Home' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument())
  })

  it('deletion: signs the user out and has no further step', async () => {
    backend('/user/deleteUser', () => new HttpResponse(null, { status: 204 }))
    const { actions } = await openFlow(true)
    expect(document.querySelectorAll('[data-step]')).toHaveLength(1)

    await actions.click(within(currentStep()).getByRole('button', { name: 'Delete account' }))

    await waitFor(() => expect(useUserStore.getState().user).toBeNull())
    expect(toast.success).toHaveBeenCalledWith('Account deleted')
  })

  it.each(modes)('$mode: while the change is pending the exit button waits, disabled', async (mode) => {
    let answer: (response: Response) => void = () => {}
    backend(mode.changePath, () => new Promise<Response>((resolve) => (answer = resolve)))
    const { actions } = await openFlow(mode.isDeleteAccount)
    const exitButton = within(currentStep()).getByRole('button', { name: mode.exitButton })

    await actions.click(exitButton)

    await waitFor(() => expect(exitButton).toBeDisabled())
    expect(within(exitButton).getByRole('status', { hidden: true })).toBeInTheDocument()
    answer(new HttpResponse(null, { status: 500 }))
    await waitFor(() => expect(exitButton).toBeEnabled())
  })
})

describe('failures', () => {
  it.each(
    modes.flatMap((mode) => [
      { ...mode, cause: 'the backend refuses', email: ada.email, requests: 1 },
      // No e-mail address to put on the survey: nothing is sent at all.
      { ...mode, cause: 'no e-mail address', email: '', requests: 0 },
    ]),
  )('$mode, $cause: error toast, reason step kept with its reason', async (mode) => {
    useUserStore.setState({ user: { ...ada, email: mode.email } })
    const { surveys, changes } = backend(mode.changePath, () =>
      HttpResponse.json({ error_reason: 'No', error_type: 'x' }, { status: 400 }),
    )
    const { actions } = await openFlow(mode.isDeleteAccount)
    await actions.type(within(currentStep()).getByRole('textbox'), 'Too many bugs')

    await actions.click(within(currentStep()).getByRole('button', { name: mode.exitButton }))

    await waitFor(() => expect(toast.error).toHaveBeenCalledWith(mode.failure))
    expect(toast.success).not.toHaveBeenCalled()
    expect(currentStep()).toHaveAttribute('data-step', '1')
    expect(within(currentStep()).getByRole('textbox')).toHaveValue('Too many bugs')
    expect(changes).toHaveBeenCalledTimes(mode.requests)
    expect(surveys).toHaveLength(mode.requests)
    expect(useUserStore.getState().user).not.toBeNull()
  })
})

describe('closing', () => {
  it.each([
    {
      how: 'Nevermind',
      close: (actions: ReturnType<typeof userEvent.setup>) =>
        actions.click(within(currentStep()).getByRole('button', { name: 'Nevermind' })),
    },
    {
      how: 'the back button',
      close: (actions: ReturnType<typeof userEvent.setup>) =>
        actions.click(within(currentStep()).getByRole('button', { name: 'back to my audio' })),
    },
    { how: 'Escape', close: (actions: ReturnType<typeof userEvent.setup>) => actions.keyboard('{Escape}') },
  ])('closed with $how, it reopens with an empty reason', async ({ close }) => {
    const { actions, open } = await openFlow(false)
    await actions.type(within(currentStep()).getByRole('textbox'), 'Too pricey')

    await close(actions)
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument())
    await open()

    expect(within(currentStep()).getByRole('textbox')).toHaveValue('')
  })

  it('reopens on the reason step after a cancellation', async () => {
    backend('/stripe/cancel-subscription', () => new HttpResponse(null, { status: 204 }))
    const { actions, open } = await openFlow(false)
    await actions.type(within(currentStep()).getByRole('textbox'), 'Too pricey')
    await actions.click(within(currentStep()).getByRole('button', { name: 'Cancel subscription' }))
    await waitFor(() => expect(currentStep()).toHaveAttribute('data-step', '2'))

    await actions.click(within(currentStep()).getByRole('button', { name: 'Back to Home' }))
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument())
    await open()

    expect(currentStep()).toHaveAttribute('data-step', '1')
    expect(within(currentStep()).getByRole('textbox')).toHaveValue('')
  })

  it('empties the reason when a host that stays mounted closes', async () => {
    function KeptMountedHost() {
      const [open, setOpen] = useState(true)
      return (
        <Dialog>
          <button onClick={() => setOpen(!open)}>{open ? 'Close host' : 'Open host'}</button>
          <DialogCloseContext.Provider value={{ closeDialog: () => setOpen(false), open }}>
            <ExitFlowDialog isDeleteAccount={false} />
          </DialogCloseContext.Provider>
        </Dialog>
      )
    }
    await renderLibraryView(<KeptMountedHost />)
    const actions = userEvent.setup()
    await actions.type(screen.getByRole('textbox'), 'Too pricey')

    await actions.click(screen.getByRole('button', { name: 'Close host' }))
    await actions.click(screen.getByRole('button', { name: 'Open host' }))

    expect(screen.getByRole('textbox')).toHaveValue('')
  })
})
