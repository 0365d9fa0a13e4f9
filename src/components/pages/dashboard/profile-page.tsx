// The page area of "/profile"; its content arrives with its own feature.
export function ProfilePage() {
  return (
    <main className="flex h-full w-full flex-col bg-background p-8 text-foreground">
      <h1 className="text-2xl font-semibold">Profile</h1>
    </main>
  )
}
