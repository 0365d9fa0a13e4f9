import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { afterAll, describe, expect, it } from 'vitest'
import { commitHash } from './commit-hash'

const checkout = dirname(dirname(fileURLToPath(import.meta.url)))
const outside = mkdtempSync(join(tmpdir(), 'orvantide-no-git-'))
const noGit = mkdtempSync(join(tmpdir(), 'orvantide-no-path-'))
afterAll(() => {
  rmSync(outside, { recursive: true, force: true })
  rmSync(noGit, { recursive: true, force: true })
})

describe('commitHash', () => {
  it('gives the seven hex digits of the checked-out revision', () => {
    expect(commitHash(checkout)).toMatch(/^[0-9a-f]{7}$/)
  })

  it.each([
    // The ceiling keeps git from finding a checkout further up.
    {
      name: 'in a folder that is not a git checkout',
      cwd: outside,
      env: { ...process.env, GIT_CEILING_DIRECTORIES: dirname(outside) },
    },
    { name: 'when git cannot be run', cwd: checkout, env: { ...process.env, PATH: noGit } },
  ])('gives nothing $name', ({ cwd, env }) => {
    expect(commitHash(cwd, env)).toBeUndefined()
  })
})
