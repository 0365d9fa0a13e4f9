// Lint for the interface, the build scripts and the end-to-end tests. Run by `make test`.
import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import reactHooks from 'eslint-plugin-react-hooks'
import { importX } from 'eslint-plugin-import-x'
import { createTypeScriptImportResolver } from 'eslint-import-resolver-typescript'
import globals from 'globals'

// The interface's layers, lowest first: a module imports only from its own layer or below.
// src/app is the composition root (entry, router, query client) and stands outside them.
const LAYERS = [['lib'], ['services', 'stores'], ['hooks'], ['components'], ['routes']]

const above = (layer) => LAYERS.slice(LAYERS.findIndex((names) => names.includes(layer)) + 1).flat()

const layerRules = LAYERS.flat()
  .filter((layer) => above(layer).length)
  .map((layer) => ({
    files: [`src/${layer}/**/*.{ts,tsx}`],
    ignores: ['src/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: above(layer).map((name) => ({
            group: [`@/${name}/*`, `@/${name}`],
            message: `${layer} sits below ${name}: imports flow from lib up to routes, never down.`,
          })),
        },
      ],
    },
  }))

export default tseslint.config(
  {
    ignores: [
      'dist/**',
      'build/**',
      'node_modules/**',
      'e2e/out/**',
      'src/routeTree.gen.ts',
      'bench/**/out/**',
      'shell/assets/tests/fixture-dist/**',
    ],
  },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    files: ['src/**/*.{ts,tsx}'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks, 'import-x': importX },
    settings: {
      ...importX.flatConfigs.typescript.settings,
      'import-x/resolver-next': [createTypeScriptImportResolver({ project: './tsconfig.app.json' })],
    },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
      'import-x/no-cycle': 'error',
      '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', varsIgnorePattern: '^_' }],
    },
  },
  ...layerRules,
  {
    files: ['e2e/**/*.mjs', 'bench/**/*.{js,mjs}', 'scripts/**/*.{ts,mjs}', '*.config.{js,ts}'],
    languageOptions: { globals: globals.node },
  },
  {
    // The browser extension's service worker.
    files: ['extension/**/*.js'],
    languageOptions: { globals: { ...globals.serviceworker, ...globals.webextensions } },
  },
)
