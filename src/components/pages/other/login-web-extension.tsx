import logoLong from '@/assets/images/logo-long.png'
import { LoginForm } from '@/components/pages/other/login-form'
import { WEB_HOST_URL } from '@/lib/env'

/** The compact sign-in of the extension popup. */
export function LoginWebExtension() {
  return (
    <div className="flex h-full w-full flex-col items-center gap-8 px-6 py-10">
      <img src={logoLong} alt="Orvantide logo" className="h-12 w-auto" />
      <LoginForm />
      <p className="mt-auto text-sm text-muted-foreground">
        Don't have account?{' '}
        <a href={WEB_HOST_URL} target="_blank" rel="noreferrer" className="font-medium text-primary hover:underline">
          Create here
        </a>
      </p>
    </div>
  )
}
