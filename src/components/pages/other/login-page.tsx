import dashboardSample from '@/assets/images/dashboard-sample.png'
import logoLong from '@/assets/images/logo-long.png'
import wave from '@/assets/images/wave.png'
import { LoginForm } from '@/components/pages/other/login-form'

export function LoginPage() {
  return (
    <div className="flex h-full min-h-screen w-full bg-background text-foreground">
      <section className="flex w-full flex-col overflow-y-auto px-8 py-8 lg:w-1/2 lg:px-16">
        <img src={logoLong} alt="Orvantide logo" className="h-8 w-auto self-start" />
        <div className="flex flex-1 items-center justify-center py-10">
          <div className="w-full max-w-sm">
            <h1 className="text-3xl font-semibold tracking-tight">Welcome back</h1>
            <p className="mt-2 mb-8 text-muted-foreground">Sign into Orvantide</p>
            <LoginForm />
          </div>
        </div>
      </section>
      <aside
        aria-hidden
        className="relative hidden w-1/2 items-center justify-center overflow-hidden bg-primary/5 lg:flex"
      >
        <img src={wave} alt="" className="absolute inset-x-0 bottom-0 w-full object-cover opacity-90" />
        <img
          src={dashboardSample}
          alt=""
          className="relative z-10 w-4/5 max-w-2xl rounded-xl border bg-background shadow-2xl"
        />
      </aside>
    </div>
  )
}
