import { createFileRoute } from '@tanstack/react-router'
import { HomePage } from '@/components/pages/dashboard/home-page'

export const Route = createFileRoute('/_authenticated/home')({
  component: HomePage,
})
