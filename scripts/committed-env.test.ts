import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'

const checkout = dirname(dirname(fileURLToPath(import.meta.url)))

/** KEY=value lines of a dotenv file; comments and blank lines skipped. */
function parseDotenv(text: string): Record<string, string> {
  const settings: Record<string, string> = {}
  for (const line of text.split('\n')) {
    const match = /^\s*([A-Za-z_][A-Za-z0-9_]*)\s*=(.*)$/.exec(line)
    if (match) settings[match[1]] = match[2].trim().replace(/^(["'])(.*)\1$/, '$2')
  }
  return settings
}

describe('committed settings', () => {
  const committed = parseDotenv(readFileSync(join(checkout, '.env'), 'utf8'))

  // A local build talks to no outside service; a release sets these from its environment.
  it.each([
    'APP_SENTRY_DSN',
    'APP_AMPLITUDE_API_KEY',
    'APP_USERSNAP_SPACE_API_KEY',
    'APP_USERSNAP_PROJECT_API_KEY',
    'APP_CLARITY_PROJECT_ID',
    'APP_WEBFONT_URL',
  ])('leave %s empty', (key) => {
    expect(committed[key] ?? '').toBe('')
  })

  it('are read from the file (a parse that finds nothing would pass the test above)', () => {
    expect(committed.APP_BACKEND_URL).toMatch(/^https?:\/\//)
  })
})
