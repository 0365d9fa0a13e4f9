import { fileURLToPath } from 'node:url'
import react from '@vitejs/plugin-react'
import { defineConfig } from 'vitest/config'

// Tests use the committed route tree; the router generator and Tailwind stay out.
export default defineConfig({
  envPrefix: 'APP_',
  plugins: [react()],
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    restoreMocks: true,
    unstubEnvs: true,
    unstubGlobals: true,
    // A test that first imports the whole app spends seconds compiling it; on a
    // busy machine that alone passed the 5 s default. Waits inside tests keep their own limits.
    testTimeout: 20000,
  },
})
