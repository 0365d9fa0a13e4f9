// Loading this module starts the interface; it exports nothing.
import '@fontsource/poppins/100.css'
import '@fontsource/poppins/200.css'
import '@fontsource/poppins/300.css'
import '@fontsource/poppins/400.css'
import '@fontsource/poppins/500.css'
import '@fontsource/poppins/600.css'
import '@fontsource/poppins/700.css'
import '@fontsource/poppins/800.css'
import '@fontsource/poppins/900.css'
import '@/index.css'

import { RouterProvider } from '@tanstack/react-router'
import { StrictMode } from 'react'
import { createRoot } from 'react-dom/client'
// Imported for its start-up work: the query cache and its version check.
import '@/app/query-client'
import { startErrorReporting } from '@/app/error-reporting'
import { startSessionAnalytics } from '@/app/session-analytics'
import { createAppRouter } from '@/app/router'
import { enableWebFont } from '@/app/webfont'
import { fixExtensionFrame } from '@/app/extension-frame'
import { CHROME_EXTENSION, envString } from '@/lib/utils'
import { trackLogAppOpened } from '@/services/analytics-service'
import { isUserLoggedIn } from '@/stores/user-store'

// Diagnostic only: lets end-to-end tests see which environment the page runs in.
document.documentElement.dataset.env = envString

enableWebFont()
startErrorReporting()
startSessionAnalytics()

const router = createAppRouter()

// The code of the page the start ends on is fetched while the router is still
// on its way there, instead of after it.
const atHome = location.pathname === '/' || location.pathname === '/home'
const firstPages = isUserLoggedIn()
  ? atHome
    ? (['/_authenticated', '/_authenticated/home'] as const)
    : []
  : (['/login'] as const)
for (const id of firstPages) void Promise.resolve(router.loadRouteChunk(router.routesById[id])).catch(() => {})

const rootElement = document.getElementById('app')
if (!rootElement) throw new Error('Root element not found')
if (CHROME_EXTENSION) fixExtensionFrame([document.body, rootElement])

trackLogAppOpened()

createRoot(rootElement).render(
  <StrictMode>
    <RouterProvider router={router} />
  </StrictMode>,
)
