/// <reference types="vitest/config" />
import react from '@vitejs/plugin-react';
import { type Plugin, defineConfig } from 'vite';

// Every emitted asset lives under /assets/ with an 8-character content hash, so the
// embedded asset table can be cached by name and two builds of the same sources match.
const hashedName = 'assets/[name]-[hash:8]';

// The answer renderer's KaTeX plugin comes from katexOnDemand, which loads the real one only
// when an answer holds maths. Tests keep the real plugin.
const katexOnDemand = new URL('./src/components/chat/katexOnDemand.ts', import.meta.url).pathname;
function katexOnDemandPlugin(): Plugin {
  return {
    name: 'quorvanta-katex-on-demand',
    apply: 'build',
    enforce: 'pre',
    resolveId(source, importer) {
      return source === 'rehype-katex' && importer !== katexOnDemand ? katexOnDemand : null;
    },
  };
}

export default defineConfig({
  plugins: [react(), katexOnDemandPlugin()],
  resolve: {
    alias: { '@': new URL('./src', import.meta.url).pathname },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    sourcemap: false,
    target: 'es2022',
    rolldownOptions: {
      output: {
        entryFileNames: `${hashedName}.js`,
        chunkFileNames: `${hashedName}.js`,
        assetFileNames: `${hashedName}[extname]`,
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    restoreMocks: true,
    // A limit for a test stuck for good, not for one slowed by the suites running beside it.
    testTimeout: 30_000,
    unstubGlobals: true,
    // The Word reader's browser files (its "browser" field) apply only when the page is bundled;
    // under Node the tests take its prebuilt browser form instead.
    alias: { mammoth: 'mammoth/mammoth.browser.js' },
  },
});
