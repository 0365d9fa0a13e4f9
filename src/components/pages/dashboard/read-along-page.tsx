// The page area of "/readalong/$audioId/$chapterId"; its content arrives with its own feature.
export function ReadAlongPage() {
  return <main className="flex h-full w-full flex-col bg-background p-8 text-foreground" />
}
