// Lint for the page: the recommended JavaScript and typescript-eslint rules, and the rules of
// hooks. The page runs without the React compiler, so only the two hook rules that hold for any
// React apply; the compiler's own rules would flag the latest-value refs the hooks keep on purpose.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

export default tseslint.config(
  { ignores: ['dist/', 'node_modules/', 'test-results/'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  {
    // A leading underscore marks a value that is unused on purpose.
    rules: {
      '@typescript-eslint/no-unused-vars': [
        'error',
        { argsIgnorePattern: '^_', varsIgnorePattern: '^_', destructuredArrayIgnorePattern: '^_' },
      ],
    },
  },
  {
    files: ['src/**/*.{ts,tsx}', 'vite.config.ts'],
    languageOptions: { globals: globals.browser },
    plugins: { 'react-hooks': reactHooks },
    rules: {
      'react-hooks/rules-of-hooks': 'error',
      'react-hooks/exhaustive-deps': 'error',
    },
  },
  {
    // The end-to-end files run in Node and hand functions to the page, which run in the browser.
    files: ['e2e/**/*.mjs', 'scripts-test/**/*.mjs', '*.{js,mjs}'],
    languageOptions: { globals: { ...globals.node, ...globals.browser } },
    // They strip the terminal's colour codes from the program's log.
    rules: { 'no-control-regex': 'off' },
  },
);
