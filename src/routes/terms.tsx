import { createFileRoute } from '@tanstack/react-router'
import { MARKETING_SITE_URL } from '@/lib/env'

// Leaves the interface for the marketing site's page.
export const Route = createFileRoute('/terms')({
  beforeLoad: () => {
    window.location.href = `${MARKETING_SITE_URL}/terms`
  },
})
