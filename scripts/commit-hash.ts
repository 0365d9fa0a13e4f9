import { execFileSync } from 'node:child_process'

/**
 * The short identifier (7 hexadecimal digits) of the revision checked out at
 * `cwd`, or undefined outside a git checkout or when git cannot be run. No
 * stand-in value: a build without an identifier sends the version "v0" and
 * keeps no version bookkeeping, instead of passing for another such build.
 */
export function commitHash(cwd: string, env: NodeJS.ProcessEnv = process.env): string | undefined {
  let head: string
  try {
    head = execFileSync('git', ['rev-parse', '--verify', 'HEAD'], {
      cwd,
      env,
      encoding: 'utf8',
      stdio: ['ignore', 'pipe', 'ignore'],
    }).trim()
  } catch {
    return undefined
  }
  // Cut by hand: --short may give more digits when 7 are ambiguous.
  return /^[0-9a-f]{40,64}$/.test(head) ? head.slice(0, 7) : undefined
}
