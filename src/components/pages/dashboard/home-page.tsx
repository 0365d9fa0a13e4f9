// The library page grows here; for now it is the empty page area.
export function HomePage() {
  return (
    <main className="flex h-full w-full flex-col bg-background p-8 text-foreground">
      <h1 className="text-2xl font-semibold">Home</h1>
    </main>
  )
}
