import { PAGE_URL } from './harness';
import { expect, serviceFacts, test } from './fixtures';

test("an uncaught page error reaches the reference service's error sink", async ({ page }) => {
  const marker = `probe-${Date.now()}`;
  await page.goto(PAGE_URL);
  await expect(page.getByRole('heading', { name: 'Device Authentication' })).toBeVisible();
  await page.evaluate((message) => {
    setTimeout(() => {
      throw new Error(message);
    });
  }, marker);
  await expect
    .poll(() =>
      serviceFacts().filter(
        (f) => f.kind === 'envelope' && String(f.message ?? '').includes(marker),
      ),
    )
    .toHaveLength(1);
});
