import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';
import { dirname, resolve } from 'node:path';
import { availableParallelism } from 'node:os';
import { readBuildSettings } from './ui/build-settings.ts';
import { flagPictures } from './ui/timeviews/holidays/flagAssets.ts';

const root = dirname(fileURLToPath(import.meta.url));

export default defineConfig(({ mode }) => {
  const isTest = mode === 'test' || process.env.VITEST;
  const settings = readBuildSettings(root, undefined, { allowMissingFiles: Boolean(isTest) });
  return {
    root: resolve(root, 'ui'),
    publicDir: resolve(root, 'ui/public'),
    base: './',
    plugins: [react(), flagPictures(root)],
    define: {
      __QUORLAN_SETTINGS__: JSON.stringify(settings),
    },
    server: { port: 1420, strictPort: true },
    build: {
      outDir: resolve(root, 'dist'),
      emptyOutDir: true,
      target: 'es2022',
    },
    test: {
      root,
      environment: 'jsdom',
      include: ['ui/**/*.test.{ts,tsx}'],
      // Generous: the suite must pass while other work keeps every core busy.
      testTimeout: 30_000,
      // Every core (the default leaves one idle for the main process, which
      // mostly waits).
      maxWorkers: availableParallelism(),
      setupFiles: [resolve(root, 'ui/test-setup.ts')],
      restoreMocks: true,
    },
  };
});
