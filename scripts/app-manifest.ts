import { readFileSync } from 'node:fs'
import type { Plugin } from 'vite'

/** Where the manifest template takes the version. */
export const VERSION_PLACEHOLDER = '%PACKAGE_VERSION%'

/** package.json's "version": the one place the product's version is written. */
export function packageVersion(packageJson: string): string {
  const { version } = JSON.parse(packageJson) as { version?: unknown }
  if (typeof version !== 'string' || version === '') throw new Error('package.json has no "version"')
  return version
}

/** The manifest's text: the template, with the version for the placeholder and nothing else changed. */
export function renderManifest(template: string, version: string): string {
  // A template that lost its placeholder would ship whatever version it still names.
  if (!template.includes(VERSION_PLACEHOLDER)) throw new Error(`the manifest template has no ${VERSION_PLACEHOLDER}`)
  return template.replaceAll(VERSION_PLACEHOLDER, JSON.stringify(version).slice(1, -1))
}

/**
 * /manifest.json, carrying the package's version: written into the build
 * output and answered by the development server, as a file of public/ would be.
 */
export function appManifest(templatePath: string, packageJsonPath: string): Plugin {
  const text = () =>
    renderManifest(readFileSync(templatePath, 'utf8'), packageVersion(readFileSync(packageJsonPath, 'utf8')))
  return {
    name: 'orvantide:app-manifest',
    configureServer(server) {
      server.middlewares.use((req, res, next) => {
        if (req.url?.split('?')[0] !== '/manifest.json') return next()
        res.setHeader('Content-Type', 'application/json')
        res.end(text())
      })
    },
    generateBundle() {
      this.emitFile({ type: 'asset', fileName: 'manifest.json', source: text() })
    },
  }
}
