// The page area of "/settings"; its content arrives with its own feature.
export function SettingsPage() {
  return (
    <main className="flex h-full w-full flex-col bg-background p-8 text-foreground">
      <h1 className="text-2xl font-semibold">Settings</h1>
    </main>
  )
}
