import { CLARITY_PROJECT_ID } from '@/lib/env'
import { CHROME_EXTENSION } from '@/lib/platform'

const CLARITY_TAG_URL = 'https://www.clarity.ms/tag/'

/**
 * The session-analytics loader: defines a queueing `clarity` function until the
 * real tag loads, then inserts the tag script before the first script element.
 */
export function clarityLoaderText(projectId: string): string {
  return (
    '(function(c,l,a,r,i,t,y){' +
    'c[a]=c[a]||function(){(c[a].q=c[a].q||[]).push(arguments)};' +
    't=l.createElement(r);t.async=true;t.src=' +
    JSON.stringify(CLARITY_TAG_URL) +
    '+i;' +
    'y=l.getElementsByTagName(r)[0];y.parentNode.insertBefore(t,y);' +
    '})(window,document,"clarity","script",' +
    JSON.stringify(projectId) +
    ');'
  )
}

/** Adds the loader to the end of <head>; skipped in the extension and without a project tag. */
export function startSessionAnalytics(doc: Document = document): void {
  if (CHROME_EXTENSION || !CLARITY_PROJECT_ID) return
  const script = doc.createElement('script')
  script.type = 'text/javascript'
  script.text = clarityLoaderText(CLARITY_PROJECT_ID)
  doc.head.appendChild(script)
}
