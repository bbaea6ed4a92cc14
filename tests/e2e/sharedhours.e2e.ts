// The shared working hours of the chosen people against the reference service: the time
// panel's next/previous steps, the line that says when there is none, Copy through the
// shell, and the chart's shading of the day's shared hours.
//
// The viewer sits in Asia/Tokyo. Maya works 09:00–17:00 in London and Jonas in Berlin on the
// service's zone hours (08:00–16:30, Friday 08:00–14:00), so they share 09:00–15:30 London
// time (Friday 09:00–13:00) on working days that are holidays for neither.
import type { Locator, Page } from '@playwright/test';
import { APPROVAL_CODE } from './harness';
import { expect, signIn, test } from './fixtures';

test.use({ timezoneId: 'Asia/Tokyo', locale: 'en-US' });

function row(page: Page, key: string): Locator {
  return page.locator(`.timezone-item-wrapper[data-row="${key}"]`);
}

async function addThroughSearch(page: Page, query: string, key: string): Promise<void> {
  await page.getByRole('button', { name: 'Add timezone' }).click();
  await page.getByPlaceholder('Search users or timezones...').fill(query);
  await row(page, key).locator('.tab-card-item.selectable').click();
  await expect(row(page, key)).toBeVisible();
}

async function signedInWithMayaAndJonas(page: Page): Promise<void> {
  await signIn(page, APPROVAL_CODE);
  await expect(page.getByText('Loading workspace data...')).toHaveCount(0);
  await addThroughSearch(page, 'maya', 'user-1');
  await addThroughSearch(page, 'jonas', 'user-6');
}

const timeButton = (page: Page) => page.getByRole('button', { name: 'Filter by time' });
const status = (page: Page) => page.locator('.timezone-filter-panel [role="status"]');

test('next shared hour moves the view to its start; Copy hands everyone’s local times to the shell; the chart shades it', async ({
  page,
}) => {
  await signedInWithMayaAndJonas(page);
  await timeButton(page).click();
  await page.getByRole('button', { name: 'Next shared working hour' }).click();

  // London 09:00 is 18:00 in Tokyo in winter, 17:00 while London is on summer time; the span
  // ends at London's 15:30, or 13:00 on a Friday.
  await expect(status(page)).toHaveText(
    /^Everyone works (18:00–(00:30|22:00)|17:00–(23:30|21:00))$/,
  );
  const start = /works (\d\d:\d\d)/.exec((await status(page).textContent()) ?? '')![1];
  await expect(timeButton(page)).toHaveText(start);

  await page.getByRole('button', { name: 'Copy the shared hour for everyone' }).click();
  await expect(status(page)).toHaveText('Copied 2 lines');
  const copied = await page.evaluate(() => window.__quorlanFakeShell?.clipboard ?? null);
  const day = String.raw`(Mon|Tue|Wed|Thu|Fri) \d{1,2} (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec)`;
  // Each person's own clock, for the same span: a Monday-to-Thursday one or a Friday one.
  const lines = (mayaEnd: string, jonasEnd: string) =>
    String.raw`^Maya Okafor — ${day} 09:00–${mayaEnd}, Europe/London\n` +
    String.raw`Jonas Becker — ${day} 10:00–${jonasEnd}, Europe/Berlin$`;
  expect(copied).toMatch(new RegExp(`${lines('15:30', '16:30')}|${lines('13:00', '14:00')}`));

  // Previous from the start of a span goes to an earlier one.
  await page.getByRole('button', { name: 'Previous shared working hour' }).click();
  await expect(status(page)).toHaveText(/^Everyone works (18|17):00–/);
  const earlier = /works (\d\d:\d\d)/.exec((await status(page).textContent()) ?? '')![1];
  await expect(timeButton(page)).toHaveText(earlier);

  // The chart of that day: the same bands on both rows, one of them starting at the span's
  // start (the evening span runs past Tokyo's midnight, so the previous day's may show at 0).
  await page.getByRole('button', { name: 'Switch to chart view' }).click();
  const [h, m] = earlier.split(':').map(Number);
  const bandsOf = (key: string) =>
    row(page, key)
      .locator('.working-hours-shared')
      .evaluateAll((els) => els.map((el) => parseFloat((el as HTMLElement).style.left)));
  await expect(row(page, 'user-1').locator('.working-hours-shared').first()).toBeVisible();
  const maya = await bandsOf('user-1');
  expect(await bandsOf('user-6')).toEqual(maya);
  expect(maya.some((left) => Math.abs(left - ((h * 60 + m) / 1440) * 100) < 1e-3)).toBe(true);
});

test('with someone who never works, one line says so and nothing moves', async ({ page }) => {
  await signedInWithMayaAndJonas(page);
  // Diego's hours are written 22:00–06:00 on one day: no working time at all.
  await addThroughSearch(page, 'diego', 'user-8');
  await timeButton(page).click();
  await page.getByRole('slider').fill('12');
  await expect(timeButton(page)).toHaveText('12:00');

  await page.getByRole('button', { name: 'Next shared working hour' }).click();
  await expect(status(page)).toHaveText('No shared working hour in the next 14 days');
  await page.getByRole('button', { name: 'Previous shared working hour' }).click();
  await expect(status(page)).toHaveText('No shared working hour in the past 14 days');
  await expect(timeButton(page)).toHaveText('12:00');
  await expect(
    page.getByRole('button', { name: 'Copy the shared hour for everyone' }),
  ).toBeDisabled();
});
