import { API_ORIGIN, PAGE_URL } from './harness';
import { caughtMails, enterCode, expect, test } from './fixtures';

const EMAIL = 'maya.okafor@quorlan.test';

test('a mailed link signs the browser in, whose code then signs the app in', async ({ page }) => {
  // The approval page asks a browser that is not signed in to sign in first.
  await page.goto(`${API_ORIGIN}/device-approval`);
  await expect(page).toHaveURL(/\/sign-in\?next=%2Fdevice-approval$/);
  await expect(page.locator('#approval-code')).toHaveCount(0);

  const mailsBefore = caughtMails().length;
  await page.getByLabel('Email address').fill(EMAIL);
  await page.getByRole('button', { name: 'Send me a link' }).click();
  await expect(page.getByRole('heading', { name: 'Check your mail' })).toBeVisible();

  await expect.poll(() => caughtMails().length, { timeout: 30_000 }).toBeGreaterThan(mailsBefore);
  const mail = caughtMails()[mailsBefore];
  expect(mail.rcpt_tos).toEqual([EMAIL]);
  const link = /https:\/\/\S+\/sign-in\/link\?\S+/.exec(mail.data)?.[0];
  expect(link).toBeTruthy();

  await page.goto(link!);
  await page.getByRole('button', { name: 'Sign in' }).click();
  await expect(page).toHaveURL(`${API_ORIGIN}/device-approval`);
  const cookies = await page.context().cookies(API_ORIGIN);
  const session = cookies.find((c) => c.name === '__Host-quorlan_session');
  expect(session).toMatchObject({ secure: true, httpOnly: true, sameSite: 'Lax', path: '/' });

  await expect(page.getByText('For Maya Okafor')).toBeVisible();
  const code = (await page.locator('#approval-code').textContent())?.trim() ?? '';
  expect(code).toMatch(/^\d{6}$/);

  // The code goes into the app's login screen and reaches the workspace view.
  await page.goto(PAGE_URL);
  await expect(page.getByRole('heading', { name: 'Device Authentication' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
  await enterCode(page, code);
  await page.getByRole('button', { name: 'Verify & Login' }).click();
  await expect(page.getByRole('tab', { name: 'Timezones' })).toBeVisible();
});
