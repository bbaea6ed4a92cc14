// Shared helpers of the browser tests: the page, the fake shell it runs on in
// a plain browser, the reference service's log and the mails it sent.
import {
  type APIRequestContext,
  type Locator,
  type Page,
  expect,
  test as base,
} from '@playwright/test';
import { existsSync, readFileSync } from 'node:fs';
import { API_ORIGIN, APPROVAL_CODE, PAGE_URL } from './harness';

export interface ServiceFact {
  kind: string;
  event_name?: string;
  [key: string]: unknown;
}

/** Every fact the service recorded so far. */
export function serviceFacts(): ServiceFact[] {
  const file = process.env.QUORLAN_E2E_SERVICE_LOG;
  if (!file || !existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => line.trim())
    .map((line) => JSON.parse(line) as ServiceFact);
}

export function recordedEvents(): string[] {
  return serviceFacts()
    .filter((f) => f.kind === 'event' && typeof f.event_name === 'string')
    .map((f) => f.event_name as string);
}

/** The mails the local mail sink accepted so far: recipients and whole text. */
export function caughtMails(): { rcpt_tos: string[]; data: string }[] {
  const file = process.env.QUORLAN_E2E_MAIL_LOG;
  if (!file || !existsSync(file)) return [];
  return readFileSync(file, 'utf8')
    .split('\n')
    .filter((line) => line.trim())
    .map((line) => JSON.parse(line) as { rcpt_tos: string[]; data: string });
}

/**
 * Signs a browser context in on the website as `email`, the way a person does:
 * asks for a link, takes it from the mail the sink caught and uses it. The
 * session cookie lands in the context that `request` belongs to.
 */
export async function signInOnWebsite(request: APIRequestContext, email: string): Promise<void> {
  const before = caughtMails().length;
  const asked = await request.post(`${API_ORIGIN}/sign-in`, {
    form: { email },
    ignoreHTTPSErrors: true,
  });
  expect(asked.status()).toBe(200);
  await expect.poll(() => caughtMails().length, { timeout: 30_000 }).toBeGreaterThan(before);
  const mail = caughtMails()
    .slice(before)
    .find((m) => m.rcpt_tos.includes(email));
  const token = /[?&]token=([A-Za-z0-9_-]+)/.exec(mail?.data ?? '')?.[1];
  expect(token).toBeTruthy();
  const used = await request.post(`${API_ORIGIN}/sign-in/link`, {
    form: { token: token! },
    maxRedirects: 0,
    ignoreHTTPSErrors: true,
  });
  expect(used.status()).toBe(303);
}

/** Addresses the page asked the fake shell's URL opener to open. */
export function openedUrls(page: Page): Promise<string[]> {
  return page.evaluate(() => [...(window.__quorlanFakeShell?.openedUrls ?? [])]);
}

export async function enterCode(page: Page, code: string): Promise<void> {
  await page.getByLabel('OTP digit 1').click();
  await page.keyboard.type(code);
}

export async function signIn(page: Page, code: string): Promise<void> {
  await page.goto(PAGE_URL);
  await expect(page.getByRole('heading', { name: 'Device Authentication' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
  await enterCode(page, code);
  await page.getByRole('button', { name: 'Verify & Login' }).click();
}

/** Signs in with the service's code and waits for the first workspace's time-zone tab. */
export async function signedIn(page: Page): Promise<void> {
  await signIn(page, APPROVAL_CODE);
  await expect(page.getByRole('tab', { name: 'Timezones' })).toHaveAttribute(
    'aria-selected',
    'true',
  );
  await expect(page.getByText('Loading workspace data...')).toHaveCount(0);
}

/** The time-zone list's row with the row key `key` ("user-1", "timezone-Europe/Berlin"). */
export function listRow(page: Page, key: string): Locator {
  return page.locator(`.timezone-item-wrapper[data-row="${key}"]`);
}

/** Opens the search, types `query`, and picks the result with the row key `key`. */
export async function addThroughSearch(page: Page, query: string, key: string): Promise<void> {
  await page.getByRole('button', { name: 'Add timezone' }).click();
  const input = page.getByPlaceholder('Search users or timezones...');
  await expect(input).toBeFocused();
  await input.fill(query);
  await listRow(page, key).locator('.tab-card-item.selectable').click();
  await expect(input).toHaveCount(0);
  await expect(listRow(page, key)).toBeVisible();
}

/** Opens the user menu from its gear. */
export async function openUserMenu(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'User menu' }).click();
  await expect(page.getByRole('menu')).toBeVisible();
}

/** Signed in, opens the update centre from the user menu; `prepare` sets up the fake shell's updater first. */
export async function openUpdateCentre(page: Page, prepare: string): Promise<void> {
  await signedIn(page);
  await page.evaluate(prepare);
  await openUserMenu(page);
  await page.getByRole('menuitem', { name: 'Check for updates' }).click();
  await expect(page.getByRole('dialog', { name: 'Check for updates' })).toBeVisible();
}

/** The fake shell's updater offers version 9.9.9. */
export const UPDATE_AVAILABLE = `window.__quorlanFakeShell.update = {
  available: true, version: '9.9.9', currentVersion: '0.1.0', body: 'Faster start-up',
  rawJson: {}, rid: 1 };`;

/** The fake shell's download reports a quarter of the archive and then never finishes. */
export const DOWNLOAD_STALLS = `window.__quorlanFakeShell.downloadAndInstallUpdate = (_rid, onProgress) => {
  onProgress({ event: 'Started', contentLength: 4194304 });
  onProgress({ event: 'Progress', chunkLength: 1048576 });
  return new Promise(() => {});
};`;

export const test = base;
export { expect };
