// The page area of "/plan"; its content arrives with its own feature.
export function PlanPage() {
  return (
    <main className="flex h-full w-full flex-col bg-background p-8 text-foreground">
      <h1 className="text-2xl font-semibold">Plan</h1>
    </main>
  )
}
