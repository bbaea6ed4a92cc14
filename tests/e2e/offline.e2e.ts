// Losing the network with a workspace shown: the list stays, a reload that fails takes
// nothing away, the page says how old its data is, and when the network returns the data is
// loaded once and the notice goes.
import type { Page } from '@playwright/test';
import { API_ORIGIN } from './harness';
import { addThroughSearch, expect, listRow, signedIn, test } from './fixtures';

/** Delivers the host's network event through the fake shell, as the host would. */
function network(page: Page, online: boolean): Promise<void> {
  return page.evaluate(
    (value) => window.__quorlanDispatch!('machine.network', { online: value }),
    online,
  );
}

test('offline, the shown data stays and its time is told; back online, it loads once', async ({
  page,
}) => {
  await page.clock.install();
  await signedIn(page);
  await addThroughSearch(page, 'maya', 'user-1');
  const notice = page.getByRole('status').filter({ hasText: 'Offline' });
  await expect(notice).toHaveCount(0);

  await network(page, false);
  await expect(notice).toHaveText(/^Offline — showing data from \d\d:\d\d$/);
  await expect(listRow(page, 'user-1')).toBeVisible();

  // The service is out of reach; a wake after a while reloads, and the reload fails.
  const reached: string[] = [];
  page.on('request', (request) => {
    if (request.url().startsWith(`${API_ORIGIN}/api/users/me/`)) reached.push(request.url());
  });
  await page.route(`${API_ORIGIN}/api/**`, (route) => route.abort('internetdisconnected'));
  await page.clock.fastForward('10:00');
  await page.evaluate(() => window.__quorlanDispatch!('machine.resumed'));
  await expect.poll(() => reached.length).toBe(1);
  await expect(page.getByText('Failed to fetch')).toHaveCount(0);
  await expect(listRow(page, 'user-1')).toBeVisible();
  await expect(notice).toHaveText(/^Offline — showing data from \d\d:\d\d$/);

  await page.unroute(`${API_ORIGIN}/api/**`);
  await network(page, true);
  await network(page, true);
  await expect(notice).toHaveCount(0);
  await expect.poll(() => reached.length).toBe(2);
  await expect(listRow(page, 'user-1')).toBeVisible();
  await page.clock.fastForward('00:05');
  expect(reached).toHaveLength(2);
});
