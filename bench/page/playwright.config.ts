// The page's heap benchmark: the browser tests' set-up (tests/e2e/harness.ts starts the
// reference service and the built page), one long scenario, no time limit per step.
import { defineConfig } from '@playwright/test';
import base from '../../playwright.config.ts';

// Access tokens last 5 s of real time, so a refresh on a 401 (and a new token record in the
// page) comes about once a cycle, as one every 15 minutes does in the soak's hour.
process.env.QUORLAN_E2E_ACCESS_TTL ??= '5';

export default defineConfig({
  ...base,
  testDir: '.',
  testMatch: 'heap.e2e.ts',
  globalSetup: '../../tests/e2e/harness.ts',
  timeout: 0,
  // A step that cannot happen ends the run instead of holding it.
  expect: { timeout: 30_000 },
  use: { ...base.use, actionTimeout: 30_000 },
  outputDir: '../../build/bench/page/results',
});
