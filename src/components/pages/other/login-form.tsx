import { LockIcon, MailIcon } from 'lucide-react'
import type { ComponentProps, ComponentType, SVGProps } from 'react'
import { Spinner } from '@/components/misc/spinner'
import { Button } from '@/components/ui/button'
import { Form, FormControl, FormField, FormItem, FormMessage } from '@/components/ui/form'
import { Input } from '@/components/ui/input'
import { useLoginAndNavigate } from '@/hooks/login-logout-hook'
import { WEB_HOST_URL } from '@/lib/env'
import { cn } from '@/lib/utils'

export const PASSWORD_RESET_URL = `${WEB_HOST_URL}/password-reset`

function IconInput({
  icon: Icon,
  className,
  ...props
}: ComponentProps<typeof Input> & { icon: ComponentType<SVGProps<SVGSVGElement>> }) {
  return (
    <div className="relative">
      <Icon
        aria-hidden
        className="pointer-events-none absolute top-1/2 left-3 size-4 -translate-y-1/2 text-muted-foreground"
      />
      <Input className={cn('h-11 pl-10', className)} {...props} />
    </div>
  )
}

/** E-mail and password sign-in, shared by the sign-in page and the extension popup. */
export function LoginForm({ className }: { className?: string }) {
  const { form, onSubmit, loginMutation } = useLoginAndNavigate()
  const formError = form.formState.errors.root?.message
  const pending = loginMutation.isPending

  return (
    <Form {...form}>
      <form onSubmit={onSubmit} noValidate className={cn('grid w-full gap-4', className)}>
        <FormField
          control={form.control}
          name="email"
          render={({ field }) => (
            <FormItem>
              <FormControl>
                <IconInput
                  icon={MailIcon}
                  type="text"
                  inputMode="email"
                  autoComplete="email"
                  autoCapitalize="none"
                  spellCheck={false}
                  placeholder="Email"
                  aria-label="Email"
                  {...field}
                />
              </FormControl>
              <FormMessage />
            </FormItem>
          )}
        />
        <FormField
          control={form.control}
          name="password"
          render={({ field }) => (
            <FormItem>
              <FormControl>
                <IconInput
                  icon={LockIcon}
                  type="password"
                  autoComplete="current-password"
                  placeholder="Password"
                  aria-label="Password"
                  {...field}
                />
              </FormControl>
              <FormMessage />
            </FormItem>
          )}
        />
        <div className="-mt-1 flex justify-end">
          <a
            href={PASSWORD_RESET_URL}
            target="_blank"
            rel="noreferrer"
            className="text-sm font-medium text-primary underline-offset-4 hover:underline"
          >
            Forgot your password?
          </a>
        </div>
        {/* Stays enabled while pending: a second press sends a second request. */}
        <Button type="submit" size="lg" className={cn('w-full', pending && 'cursor-wait')} aria-busy={pending}>
          {pending ? <Spinner className="size-5" /> : 'Continue with email'}
        </Button>
        {formError ? (
          <p role="alert" className="text-center text-sm text-destructive">
            {formError}
          </p>
        ) : null}
      </form>
    </Form>
  )
}
