import { createFileRoute } from '@tanstack/react-router'
import { MARKETING_SITE_URL } from '@/lib/env'
import { leaveInterfaceFor } from '@/routes/-leave-interface'

// Leaves the interface for the marketing site's page.
export const Route = createFileRoute('/terms')({
  beforeLoad: leaveInterfaceFor(`${MARKETING_SITE_URL}/terms`),
})
