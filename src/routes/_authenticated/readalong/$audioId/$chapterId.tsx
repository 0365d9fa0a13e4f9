import { createFileRoute } from '@tanstack/react-router'
import { ReadAlongPage } from '@/components/pages/dashboard/read-along-page'

export const Route = createFileRoute('/_authenticated/readalong/$audioId/$chapterId')({
  component: ReadAlongPage,
})
