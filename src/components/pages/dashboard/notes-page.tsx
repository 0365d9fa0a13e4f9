// The page area of "/notes"; its content arrives with its own feature.
export function NotesPage() {
  return (
    <main className="flex h-full w-full flex-col bg-background p-8 text-foreground">
      <h1 className="text-2xl font-semibold">Notes</h1>
    </main>
  )
}
