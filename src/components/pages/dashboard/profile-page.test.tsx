import { fireEvent, screen, waitFor, within } from '@testing-library/react'
import userEvent from '@testing-library/user-event'
import { http, HttpResponse } from 'msw'
import { toast } from 'sonner'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { createQueryClient } from '@/app/query-client'
import { ProfilePage } from '@/components/pages/dashboard/profile-page'
import type { UserProfileDTO } from '@/services/api-service'
import { trackLogDeleteAccountClicked } from '@/services/analytics-service'
import { useFeatureFlagStore } from '@/stores/feature-flag-store'
import { useUserStore } from '@/stores/user-store'
import { captureConsole, messages } from '@/test/console'
import { renderLibraryView } from '@/test/library-render'
import { api, server } from '@/test/server'

vi.mock('sonner', async (importOriginal) => ({
  ...(await importOriginal<typeof import('sonner')>()),
  toast: Object.assign(vi.fn(), { success: vi.fn(), error: vi.fn(), info: vi.fn() }),
}))

vi.mock('@/services/analytics-service', async (importOriginal) => ({
  ...(await importOriginal<typeof import('@/services/analytics-service')>()),
  trackLogDeleteAccountClicked: vi.fn(),
}))

const ada = { email: 'ada@example.com', token: 'tok-ada', rssUrl: '', userId: 'u-ada' }
const stored: UserProfileDTO = { first_name: 'Ada', last_name: 'Byron', dob: '1990-12-10' }

let console: ReturnType<typeof captureConsole>

beforeEach(() => {
  vi.clearAllMocks()
  console = captureConsole()
  useUserStore.setState({ user: ada })
  useFeatureFlagStore.getState().setFlag('SHOW_DELETE_ACCOUNT_OTP_EMAIL', false)
})

/** The page over a backend holding `profile`; PATCH bodies are recorded and answered with `patchStatus`. */
async function showProfile(profile: UserProfileDTO = stored, patchStatus = 200) {
  const patches: unknown[] = []
  server.use(
    http.get(api('/user/profile'), () => HttpResponse.json({ data: profile })),
    http.patch(api('/user/profile'), async ({ request }) => {
      patches.push(await request.json())
      return patchStatus === 200
        ? HttpResponse.json({ data: profile })
        : HttpResponse.json({ error_reason: 'Rejected', error_type: 'x' }, { status: patchStatus })
    }),
  )
  await renderLibraryView(<ProfilePage />)
  await screen.findByRole('button', { name: 'Save profile' })
  const actions = userEvent.setup()
  const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement
  const save = () => actions.click(screen.getByRole('button', { name: 'Save profile' }))
  return { actions, patches, field, save }
}

describe('showing the profile', () => {
  it('fills the form from the stored profile', async () => {
    const { field } = await showProfile({ first_name: 'Ada' })

    expect(field('First Name')).toHaveValue('Ada')
    expect(field('Last Name')).toHaveValue('')
    expect(field('Last Name')).toHaveAttribute('placeholder', 'Last name')
    expect(field('Date of Birth')).toHaveAttribute('type', 'date')
    expect(field('Date of Birth')).toHaveAttribute('min', '1900-01-01')
    expect(field('Date of Birth')).toHaveAttribute('max', new Date().toISOString().slice(0, 10))
    expect(screen.getByText('Profile')).toBeInTheDocument()
  })

  it.each([
    { profile: { first_name: 'Ada', last_name: 'Byron' }, email: ada.email, heading: 'Ada Byron' },
    { profile: {}, email: ada.email, heading: ada.email },
    { profile: {}, email: '', heading: 'Listener' },
  ])('heads the page with $heading', async ({ profile, email, heading }) => {
    useUserStore.setState({ user: { ...ada, email } })
    await showProfile(profile)
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(heading)
  })

  it.each([
    { cause: 'the backend explains', token: ada.token, header: 'Profile locked' },
    { cause: 'nobody is signed in', token: '', header: 'Error fetching profile' },
  ])('shows the error view when $cause', async ({ token, header }) => {
    useUserStore.setState({ user: { ...ada, token } })
    server.use(
      http.get(api('/user/profile'), () =>
        HttpResponse.json({ error_reason: 'Profile locked', error_type: 'x' }, { status: 403 }),
      ),
    )
    const client = createQueryClient()
    client.setDefaultOptions({ queries: { retry: false } })
    await renderLibraryView(<ProfilePage />, client)

    expect(await screen.findByRole('heading', { name: header })).toBeInTheDocument()
    expect(screen.queryByRole('button', { name: 'Save profile' })).not.toBeInTheDocument()
  })
})

describe('saving the profile', () => {
  it.each([
    { name: 'unchanged', edit: async () => {} },
    {
      name: 'all three fields emptied',
      edit: async ({ actions, field }: Awaited<ReturnType<typeof showProfile>>) => {
        await actions.clear(field('First Name'))
        await actions.clear(field('Last Name'))
        fireEvent.change(field('Date of Birth'), { target: { value: '' } })
      },
    },
  ])('$name: "No changes made", nothing sent', async ({ edit }) => {
    const page = await showProfile()
    await edit(page)

    await page.save()

    await waitFor(() => expect(toast.info).toHaveBeenCalledWith('No changes made'))
    expect(page.patches).toEqual([])
    expect(toast.success).not.toHaveBeenCalled()
  })

  it('changing only the date sends every filled field', async () => {
    const page = await showProfile()
    fireEvent.change(page.field('Date of Birth'), { target: { value: '1991-01-02' } })

    await page.save()

    await waitFor(() => expect(toast.success).toHaveBeenCalledWith('Profile saved'))
    expect(page.patches).toEqual([{ updates: { first_name: 'Ada', last_name: 'Byron', dob: '1991-01-02' } }])
    expect(messages(console.log)).toContain('Patch user profile successful')
    expect(page.field('Date of Birth')).toHaveValue('1991-01-02')
  })

  it('an 81-character first name is refused under the field', async () => {
    const page = await showProfile()
    await page.actions.clear(page.field('First Name'))
    await page.actions.click(page.field('First Name'))
    await page.actions.paste('a'.repeat(81))

    await page.save()

    expect(await screen.findByText('String must contain at most 80 character(s)')).toBeInTheDocument()
    expect(page.field('First Name')).toHaveAttribute('aria-invalid', 'true')
    expect(page.patches).toEqual([])
    expect(toast.info).not.toHaveBeenCalled()
  })

  it('a refused save shows the error toast and keeps what was typed', async () => {
    const page = await showProfile(stored, 500)
    await page.actions.clear(page.field('Last Name'))
    await page.actions.type(page.field('Last Name'), 'Lovelace')

    await page.save()

    await waitFor(() => expect(toast.error).toHaveBeenCalledWith('Failed to save profile'))
    expect(page.patches).toHaveLength(1)
    expect(messages(console.warn)).toContain('Patch user profile request failed')
    expect(page.field('Last Name')).toHaveValue('Lovelace')
    expect(toast.success).not.toHaveBeenCalled()
  })
})

describe('deleting the account', () => {
  async function openDeleteDialog(page: Awaited<ReturnType<typeof showProfile>>) {
    await page.actions.click(screen.getByRole('button', { name: 'More options' }))
    await page.actions.click(await screen.findByRole('button', { name: 'Delete my account' }))
    return screen.findByRole('dialog')
  }

  it('records the click before the confirmation opens', async () => {
    const dialogsAtClick: boolean[] = []
    vi.mocked(trackLogDeleteAccountClicked).mockImplementation(() => {
      dialogsAtClick.push(screen.queryByRole('dialog') !== null)
    })
    const page = await showProfile()
    expect(screen.queryByRole('button', { name: 'Delete my account' })).not.toBeInTheDocument()

    const dialog = await openDeleteDialog(page)

    expect(dialogsAtClick).toEqual([false])
    expect(within(dialog).getByRole('heading', { name: 'Delete my account' })).toBeInTheDocument()
    expect(
      within(dialog).getByText('Are you sure you want to delete your account? This action cannot be undone.'),
    ).toBeInTheDocument()
  })

  it('goes through the exit flow: survey with the reason, deletion, signed out', async () => {
    const surveys: unknown[] = []
    const deletions = vi.fn(() => new HttpResponse(null, { status: 204 }))
    server.use(
      http.post(api('/user/post-cancel-survey'), async ({ request }) => {
        surveys.push(await request.json())
        return new HttpResponse(null, { status: 204 })
      }),
      http.post(api('/user/deleteUser'), deletions),
    )
    const page = await showProfile()
    const dialog = await openDeleteDialog(page)

    await page.actions.click(within(dialog).getByRole('button', { name: 'Delete' }))
    const reason = await screen.findByRole('textbox', { name: 'Why are you deleting your account?' })
    await page.actions.type(reason, 'Found another app')
    await page.actions.click(screen.getByRole('button', { name: 'Delete account' }))

    await waitFor(() => expect(useUserStore.getState().user).toBeNull())
    expect(toast.success).toHaveBeenCalledWith('Account deleted')
    expect(deletions).toHaveBeenCalledTimes(1)
    expect(surveys).toEqual([
      {
        data: {
          email: ada.email,
          is_user_deleted: true,
          user_cancel_reason: 'Found another app',
          user_liked_features: '',
        },
      },
    ])
  })

  it.each([
    { leave: 'Cancel', inExitFlow: false },
    { leave: 'Nevermind', inExitFlow: true },
  ])('after $leave, reopening starts again at the confirmation', async ({ leave, inExitFlow }) => {
    const page = await showProfile()
    const dialog = await openDeleteDialog(page)
    if (inExitFlow) {
      await page.actions.click(within(dialog).getByRole('button', { name: 'Delete' }))
      await page.actions.type(await screen.findByRole('textbox'), 'Too pricey')
    }

    await page.actions.click(screen.getByRole('button', { name: leave }))
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument())
    await page.actions.click(screen.getByRole('button', { name: 'Delete my account' }))

    expect(await screen.findByRole('heading', { name: 'Delete my account' })).toBeInTheDocument()
    expect(screen.queryByRole('textbox')).not.toBeInTheDocument()
  })

  it('with the code step on, "Delete" asks for the code before the exit flow', async () => {
    useFeatureFlagStore.getState().setFlag('SHOW_DELETE_ACCOUNT_OTP_EMAIL', true)
    const page = await showProfile()
    const dialog = await openDeleteDialog(page)

    await page.actions.click(within(dialog).getAllByRole('button', { name: 'Delete' })[0])
    const codeStep = document.querySelector<HTMLElement>('[data-step="2"]')!
    await waitFor(() => expect(codeStep).not.toHaveAttribute('inert'))
    await page.actions.type(within(codeStep).getByLabelText('Code'), '1234')
    await page.actions.click(within(codeStep).getByRole('button', { name: 'Delete' }))

    expect(await screen.findByRole('heading', { name: 'Why are you deleting your account?' })).toBeInTheDocument()
  })
})
