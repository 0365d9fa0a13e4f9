import { join } from 'node:path'
import { fileURLToPath } from 'node:url'
import tailwindcss from '@tailwindcss/vite'
import { tanstackRouter } from '@tanstack/router-plugin/vite'
import react from '@vitejs/plugin-react'
import { defineConfig, loadEnv, type Plugin } from 'vite'
import { appManifest } from './scripts/app-manifest.ts'
import { commitHash } from './scripts/commit-hash.ts'

const root = fileURLToPath(new URL('.', import.meta.url))

// The build identifier comes from the checkout unless the release build sets
// APP_COMMIT_HASH itself. Vite copies APP_* variables from process.env into
// import.meta.env, so setting it here is enough. Without git it stays unset.
if (!process.env.APP_COMMIT_HASH) {
  const hash = commitHash(root)
  if (hash) process.env.APP_COMMIT_HASH = hash
}

function escapeAttr(value: string): string {
  return value.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;')
}

// The Inter style sheet link is only wanted when a web-font address is set.
// It starts as a print sheet so the window never waits on the outside font
// service (Poppins is embedded and comes first); the main module switches it
// on once it has arrived.
function webFontLink(url: string | undefined): Plugin {
  return {
    name: 'orvantide:webfont-link',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        const tag = url ? `<link rel="stylesheet" href="${escapeAttr(url)}" media="print" data-webfont />` : ''
        return html.replace(/[ \t]*<!-- webfont -->\n?/, tag ? `    ${tag}\n` : '')
      },
    },
  }
}

export default defineConfig(({ mode }) => {
  const env = loadEnv(mode, root, 'APP_')
  return {
    base: '/',
    envPrefix: 'APP_',
    plugins: [
      tanstackRouter({
        target: 'react',
        routesDirectory: './src/routes',
        generatedRouteTree: './src/routeTree.gen.ts',
        autoCodeSplitting: true,
      }),
      react(),
      tailwindcss(),
      webFontLink(env.APP_WEBFONT_URL),
      // The manifest's version is package.json's.
      appManifest(join(root, 'src/manifest.json'), join(root, 'package.json')),
    ],
    resolve: {
      alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
    },
    build: {
      outDir: 'dist',
      assetsDir: 'assets',
      emptyOutDir: true,
      sourcemap: true,
      // Every font and picture stays a file of its own under /assets/.
      assetsInlineLimit: 0,
      // The web view preloads modules itself; the start module need not carry
      // a stand-in for it.
      modulePreload: { polyfill: false },
    },
  }
})
