import { createFileRoute } from '@tanstack/react-router'
import { PlanPage } from '@/components/pages/dashboard/plan-page'

export const Route = createFileRoute('/_authenticated/plan')({
  component: PlanPage,
})
