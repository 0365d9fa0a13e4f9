import { createFileRoute } from '@tanstack/react-router'
import { ProfilePage } from '@/components/pages/dashboard/profile-page'

export const Route = createFileRoute('/_authenticated/profile')({
  component: ProfilePage,
})
