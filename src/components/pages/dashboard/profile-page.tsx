import { zodResolver } from '@hookform/resolvers/zod'
import { ChevronDown } from 'lucide-react'
import { useCallback, useState } from 'react'
import { useForm } from 'react-hook-form'
import { toast } from 'sonner'
import { z } from 'zod'
import { DeleteUserDialog } from '@/components/dialogs/cancel-delete-account-flow/delete-user-dialog'
import { UserAvatar } from '@/components/home/user-avatar'
import { BackButtonRow } from '@/components/misc/back-button-row'
import { ErrorComponent } from '@/components/misc/error-component'
import { LoadingComponent } from '@/components/misc/loading-component'
import { Spinner } from '@/components/misc/spinner'
import { Button } from '@/components/ui/button'
import { Collapsible, CollapsibleContent, CollapsibleTrigger } from '@/components/ui/collapsible'
import { Dialog, DialogTrigger } from '@/components/ui/dialog'
import { Form, FormControl, FormField, FormItem, FormLabel, FormMessage } from '@/components/ui/form'
import { Input } from '@/components/ui/input'
import { TOO_LONG_MESSAGE } from '@/hooks/login-logout-hook'
import { ApiException } from '@/lib/exceptions'
import { logger } from '@/lib/logger'
import { profileChanges, profileFormValues, todayUtc, type ProfileFields } from '@/lib/profile-changes'
import { cn } from '@/lib/utils'
import { trackLogDeleteAccountClicked } from '@/services/analytics-service'
import { useNameAndEmail, usePatchUserProfileMutation, useUserProfileQuery } from '@/services/user-service'

export const profileFormSchema = z.object({
  first_name: z.string().max(80, TOO_LONG_MESSAGE),
  last_name: z.string().max(80, TOO_LONG_MESSAGE),
  dob: z.string(),
})

type ProfileFormValues = z.infer<typeof profileFormSchema>

export function ProfilePage() {
  const profile = useUserProfileQuery()

  if (profile.data) return <ProfileView stored={profile.data.data} />
  if (profile.isError) {
    return <ErrorComponent header={ApiException.getErrorMessage(profile.error, 'Error fetching profile')} />
  }
  return <LoadingComponent />
}

function ProfileView({ stored }: { stored: ProfileFields | undefined }) {
  const { fullName, email } = useNameAndEmail()

  return (
    <main className="flex min-h-full w-full flex-col bg-background text-foreground">
      <div aria-hidden className="h-16 w-full shrink-0 bg-linear-to-r from-cyan-200 via-primary/40 to-primary/70" />
      <div className="mx-auto flex w-full max-w-2xl flex-col gap-6 px-6 pt-4 pb-10">
        <BackButtonRow />
        <header className="flex min-w-0 items-center gap-4">
          <UserAvatar className="size-16 text-xl" />
          <div className="min-w-0">
            <p className="text-sm text-muted-foreground">Profile</p>
            <h1 className="truncate text-2xl font-semibold">{fullName || email || 'Listener'}</h1>
          </div>
        </header>
        <ProfileForm stored={stored} />
      </div>
    </main>
  )
}

function ProfileForm({ stored }: { stored: ProfileFields | undefined }) {
  const patchProfile = usePatchUserProfileMutation()
  // Set once: what the user types stays on screen while the profile refetches.
  const form = useForm<ProfileFormValues>({
    resolver: zodResolver(profileFormSchema),
    defaultValues: profileFormValues(stored),
  })

  const save = form.handleSubmit(async (values) => {
    const changes = profileChanges(values, stored)
    if (!changes) {
      toast.info('No changes made')
      return
    }
    try {
      await patchProfile.mutateAsync(changes)
    } catch (error) {
      logger.warn('Patch user profile request failed', error)
      toast.error('Failed to save profile')
      return
    }
    logger.log('Patch user profile successful')
    toast.success('Profile saved')
  })

  return (
    <Form {...form}>
      <form onSubmit={save} noValidate className="flex flex-col gap-6">
        <div className="grid gap-4 sm:grid-cols-2">
          <FormField
            control={form.control}
            name="first_name"
            render={({ field }) => (
              <FormItem>
                <FormLabel>First Name</FormLabel>
                <FormControl>
                  <Input autoComplete="given-name" placeholder="First name" {...field} />
                </FormControl>
                <FormMessage />
              </FormItem>
            )}
          />
          <FormField
            control={form.control}
            name="last_name"
            render={({ field }) => (
              <FormItem>
                <FormLabel>Last Name</FormLabel>
                <FormControl>
                  <Input autoComplete="family-name" placeholder="Last name" {...field} />
                </FormControl>
                <FormMessage />
              </FormItem>
            )}
          />
          <FormField
            control={form.control}
            name="dob"
            render={({ field }) => (
              <FormItem className="sm:col-span-2">
                <FormLabel>Date of Birth</FormLabel>
                <FormControl>
                  <Input
                    type="date"
                    autoComplete="bday"
                    placeholder="Date of birth"
                    min="1900-01-01"
                    max={todayUtc()}
                    className={cn('sm:max-w-xs', !field.value && 'text-muted-foreground')}
                    {...field}
                  />
                </FormControl>
                <FormMessage />
              </FormItem>
            )}
          />
        </div>
        <MoreOptions />
        <Button type="submit" disabled={patchProfile.isPending} className="self-start">
          {patchProfile.isPending ? (
            <span aria-hidden className="contents">
              <Spinner />
            </span>
          ) : null}
          Save profile
        </Button>
      </form>
    </Form>
  )
}

function MoreOptions() {
  const [deleteOpen, setDeleteOpen] = useState(false)
  // A new dialog on every open and close, so it always starts on its first step.
  const [generation, setGeneration] = useState(0)
  const changeDeleteOpen = useCallback((open: boolean) => {
    setDeleteOpen(open)
    setGeneration((count) => count + 1)
  }, [])
  const closeDelete = useCallback(() => changeDeleteOpen(false), [changeDeleteOpen])

  return (
    <Collapsible className="flex flex-col items-start gap-2">
      <CollapsibleTrigger asChild>
        <Button variant="ghost" className="group -ml-4 text-muted-foreground">
          More options
          <ChevronDown aria-hidden className="size-4 transition-transform group-data-[state=open]:rotate-180" />
        </Button>
      </CollapsibleTrigger>
      <CollapsibleContent>
        <Dialog open={deleteOpen} onOpenChange={changeDeleteOpen}>
          <DialogTrigger asChild>
            {/* The event is recorded before the trigger opens the dialog. */}
            <Button variant="outline" className="text-destructive" onClick={() => trackLogDeleteAccountClicked()}>
              Delete my account
            </Button>
          </DialogTrigger>
          {deleteOpen ? <DeleteUserDialog key={generation} closeAction={closeDelete} /> : null}
        </Dialog>
      </CollapsibleContent>
    </Collapsible>
  )
}
