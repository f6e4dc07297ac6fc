// Lint for the page: the recommended JavaScript and typescript-eslint rules, and the rules of
// hooks. The page runs without the React compiler, so only the two hook rules that hold for any
// React apply; the compiler's own rules would flag the latest-value refs the hooks keep on purpose.
import js from '@eslint/js';
import reactHooks from 'eslint-plugin-react-hooks';
import globals from 'globals';
import tseslint from 'typescript-eslint';

// The string methods that test a text for a part of it.
const kTextTests = '/^(includes|startsWith|endsWith|match|matchAll|indexOf|search)$/';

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
    // Native commands go through the typed bindings (commandBindings, and pageServices and
    // shellFetch for the page services), never through a raw call with a literal name.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/lib/bridge.ts', 'src/lib/commandBindings.ts', 'src/lib/pageServices.ts', 'src/lib/shellFetch.ts'],
    rules: {
      'no-restricted-imports': [
        'error',
        {
          patterns: [
            {
              group: ['@/lib/bridge', '**/bridge'],
              importNames: ['invoke'],
              message: 'Call native commands through commandBindings (or pageServices for page services).',
            },
          ],
        },
      ],
    },
  },
  {
    // A branch reads a failure's code (lib/errors failureCode), never its wording; errors.ts
    // is the one module that reads the native texts.
    files: ['src/**/*.{ts,tsx}'],
    ignores: ['src/lib/errors.ts', 'src/**/*.test.{ts,tsx}'],
    rules: {
      'no-restricted-syntax': [
        'error',
        ...[
          "[callee.object.property.name='message']",
          "[callee.object.callee.name='failureMessage']",
          '[callee.object.name=/^(err|error|failure|reason)$|(Error|Failure)$/]',
        ].map((object) => ({
          selector: `CallExpression[callee.property.name=${kTextTests}]${object}`,
          message: 'Branch on failureCode(), not on the text of an error.',
        })),
        ...["[arguments.0.property.name='message']", "[arguments.0.callee.name='failureMessage']"].map((argument) => ({
          selector: `CallExpression[callee.property.name=/^(test|exec)$/]${argument}`,
          message: 'Branch on failureCode(), not on the text of an error.',
        })),
      ],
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
