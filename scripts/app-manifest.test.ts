import { readFileSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'
import { describe, expect, it } from 'vitest'
import { packageVersion, renderManifest } from './app-manifest'

const checkout = dirname(dirname(fileURLToPath(import.meta.url)))
const read = (path: string) => readFileSync(join(checkout, path), 'utf8')

describe('the web manifest', () => {
  it("carries package.json's version and is otherwise the template", () => {
    const version = packageVersion(read('package.json'))
    const template = read('src/manifest.json')
    expect(JSON.parse(renderManifest(template, version))).toEqual({ ...JSON.parse(template), version })
  })

  it('refuses a template without the placeholder rather than ship the version it names', () => {
    expect(() => renderManifest('{ "version": "0.1.4" }\n', '0.2.0')).toThrow(/%PACKAGE_VERSION%/)
  })
})
