import { API_ORIGIN, APPROVAL_CODE, PAGE_URL } from './harness';
import { enterCode, expect, openedUrls, recordedEvents, signIn, test } from './fixtures';

test('"Generate Code" asks the URL opener for the website approval page', async ({ page }) => {
  await page.goto(PAGE_URL);
  const generate = page.getByRole('button', { name: 'Generate Code' });
  await expect(generate).toBeEnabled();
  await generate.click();
  await expect.poll(() => openedUrls(page)).toEqual([`${API_ORIGIN}/device-approval`]);
  await expect(page.getByRole('alert')).toHaveCount(0);
});

test('a wrong code shows the service message and keeps the user signed out', async ({ page }) => {
  await page.goto(PAGE_URL);
  await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
  await enterCode(page, '000000');
  await page.getByRole('button', { name: 'Verify & Login' }).click();
  await expect(page.getByRole('alert')).toBeVisible();
  await expect(page.getByRole('alert')).not.toHaveText('');
  expect(await page.evaluate(() => localStorage.getItem('quorlan_auth_tokens'))).toBeNull();
});

test('a service code signs in, shows the workspaces and survives a reload', async ({ page }) => {
  const eventsBefore = recordedEvents().length;
  await signIn(page, APPROVAL_CODE);

  // The signed-in view lists the workspaces in its user menu.
  await page.getByRole('button', { name: 'User menu' }).click();
  const items = page.getByRole('menuitemradio');
  await expect(items.first()).toBeVisible();

  // The list shows the workspaces the service gives this account, in its order.
  const stored = await page.evaluate(() =>
    JSON.parse(localStorage.getItem('quorlan_auth_tokens') ?? 'null'),
  );
  expect(stored?.access_token).toBeTruthy();
  const me = await page.evaluate(
    async ([origin, token]) => {
      const response = await fetch(`${origin}/api/users/me/`, {
        headers: { Authorization: `Bearer ${token}` },
      });
      return response.json();
    },
    [API_ORIGIN, stored.access_token] as const,
  );
  const names = (me.workspaces as { workspace_name: string }[]).map((w) => w.workspace_name);
  expect(names.length).toBeGreaterThan(0);
  await expect(items).toHaveText(names);
  // The first workspace is selected on first use.
  await expect(items.first()).toHaveAttribute('aria-checked', 'true');

  await expect
    .poll(() => recordedEvents().slice(eventsBefore))
    .toEqual(expect.arrayContaining(['app_login', 'app_open']));

  await page.reload();
  await page.getByRole('button', { name: 'User menu' }).click();
  await expect(items).toHaveText(names);
  await expect(page.getByRole('heading', { name: 'Device Authentication' })).toHaveCount(0);
});

test.describe('an unusable session returns to the login screen', () => {
  const cases = [
    {
      name: 'a stored record past its expiry time',
      tamper: (tokens: Record<string, unknown>) => ({
        ...tokens,
        expires_at: '2000-01-01T00:00:00Z',
      }),
    },
    {
      name: 'tokens the service no longer accepts',
      tamper: (tokens: Record<string, unknown>) => ({
        ...tokens,
        access_token: 'revoked',
        refresh_token: 'revoked',
      }),
    },
  ];
  for (const { name, tamper } of cases) {
    test(name, async ({ page }) => {
      await signIn(page, APPROVAL_CODE);
      await expect(page.getByRole('tab', { name: 'Timezones' })).toBeVisible();
      const stored = await page.evaluate(() =>
        JSON.parse(localStorage.getItem('quorlan_auth_tokens')!),
      );
      await page.evaluate(
        (text) => localStorage.setItem('quorlan_auth_tokens', text),
        JSON.stringify(tamper(stored)),
      );

      await page.reload();
      await expect(page.getByRole('heading', { name: 'Device Authentication' })).toBeVisible();
      expect(await page.evaluate(() => localStorage.getItem('quorlan_auth_tokens'))).toBeNull();
    });
  }
});

test('logout returns to the login screen', async ({ page }) => {
  await signIn(page, APPROVAL_CODE);
  await page.getByRole('button', { name: 'User menu' }).click();
  await page.getByRole('menuitem', { name: 'Logout' }).click();
  await expect(page.getByRole('heading', { name: 'Device Authentication' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('quorlan_auth_tokens'))).toBeNull();
});
