import { defineConfig } from '@playwright/test';
import { serverSpkiHash } from './tests/e2e/harness.ts';

// Browser tests drive Debian's Chromium against the built page and the
// reference service; tests/e2e/harness.ts starts both. Chromium trusts the
// service's test certificate alone, pinned by its public-key hash.
const spki = serverSpkiHash();

export default defineConfig({
  testDir: 'tests/e2e',
  testMatch: '**/*.e2e.ts',
  globalSetup: './tests/e2e/harness.ts',
  fullyParallel: false,
  workers: 1,
  retries: 0,
  timeout: 60_000,
  reporter: [['list']],
  outputDir: 'build/e2e-results',
  use: {
    browserName: 'chromium',
    launchOptions: {
      executablePath: '/usr/bin/chromium',
      args: [
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
        '--no-first-run',
        ...(spki ? [`--ignore-certificate-errors-spki-list=${spki}`] : []),
      ],
    },
    viewport: { width: 360, height: 480 },
  },
});
