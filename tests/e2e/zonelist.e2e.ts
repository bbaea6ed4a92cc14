// The time-zone list against the reference service: members and zones added through the
// search, their times, the chart view's working hours and marker, swipe-to-remove, and
// the choice kept across a reload.
//
// The viewer's zone is pinned to Asia/Tokyo (no daylight saving), so the shifted times and
// the chart geometry follow from the service's schedules and the zone database alone.
import type { Locator, Page } from '@playwright/test';
import { Temporal } from 'temporal-polyfill';
import { addThroughSearch, expect, listRow as row, signedIn, test } from './fixtures';

const VIEWER_ZONE = 'Asia/Tokyo';
test.use({ timezoneId: VIEWER_ZONE, locale: 'en-US' });

/** "h:mm AM/PM" of an instant in a zone. */
function clockText(instant: Temporal.Instant, zone: string): string {
  const t = instant.toZonedDateTimeISO(zone);
  return `${t.hour % 12 || 12}:${String(t.minute).padStart(2, '0')} ${t.hour < 12 ? 'AM' : 'PM'}`;
}

function offsetHours(instant: Temporal.Instant, zone: string): number {
  return instant.toZonedDateTimeISO(zone).offsetNanoseconds / 3.6e12;
}

function storedChoice(
  page: Page,
): Promise<{ selectedUsers: unknown[]; selectedTimezones: string[] } | undefined> {
  return page.evaluate(() => {
    const stored = JSON.parse(localStorage.getItem('WorkspaceStore') ?? 'null');
    return stored?.workspaceSelections?.['101'] ?? stored?.workspaceSelections?.[101];
  });
}

/** [start, end] in minutes of the viewer's day for every block of a row's chart. */
async function chartBlocks(chart: Locator): Promise<[number, number][]> {
  const blocks = await chart
    .locator('.working-hours-hour-block')
    .evaluateAll((els) =>
      els.map((el) => [
        parseFloat((el as HTMLElement).style.left),
        parseFloat((el as HTMLElement).style.width),
      ]),
    );
  return blocks
    .map(
      ([left, width]) => [(left / 100) * 1440, ((left + width) / 100) * 1440] as [number, number],
    )
    .sort((a, b) => a[0] - b[0]);
}

function expectBlocks(actual: [number, number][], expected: [number, number][]): void {
  expect(actual.length, `blocks ${JSON.stringify(actual)}`).toBe(expected.length);
  expected.forEach(([start, end], i) => {
    expect(actual[i][0]).toBeCloseTo(start, 3);
    expect(actual[i][1]).toBeCloseTo(end, 3);
  });
}

test('the empty list offers the search; a member and a zone picked there show their current times', async ({
  page,
}) => {
  await signedIn(page);
  await expect(page.getByRole('heading', { name: 'No users or timezones selected' })).toBeVisible();
  await expect(
    page.getByText('Click the "Add" button below to search and add users or timezones'),
  ).toBeVisible();

  await addThroughSearch(page, 'maya', 'user-1');

  // "new york" with a space finds the zone, not the member who lives there.
  await page.getByRole('button', { name: 'Add timezone' }).click();
  await page.getByPlaceholder('Search users or timezones...').fill('  NEW YORK ');
  const results = page.locator('.timezone-search-container .timezone-item-wrapper');
  await expect(results).toHaveCount(1);
  await expect(results).toHaveAttribute('data-row', 'timezone-America/New_York');
  await expect(results.locator('.tab-card-name')).toHaveText('America/New York');
  await results.locator('.tab-card-item').click();

  const rows = page.locator('.tab-card-list > .timezone-item-wrapper');
  await expect(rows).toHaveCount(2);
  await expect(rows.nth(0)).toHaveAttribute('data-row', 'user-1');
  await expect(rows.nth(1)).toHaveAttribute('data-row', 'timezone-America/New_York');
  const maya = row(page, 'user-1');
  await expect(maya.locator('.tab-card-name')).toHaveText('Maya Okafor');
  await expect(maya.locator('.timezone-meta')).toHaveText('Europe/London');

  // Live: each row shows its zone's clock, at most one ten-second tick behind.
  for (const [key, zone] of [
    ['user-1', 'Europe/London'],
    ['timezone-America/New_York', 'America/New_York'],
  ]) {
    const time = row(page, key).locator('.timezone-item-time > span').first();
    await expect
      .poll(async () => {
        const now = Temporal.Now.instant();
        const allowed = [clockText(now, zone), clockText(now.subtract({ seconds: 11 }), zone)];
        return allowed.includes((await time.textContent()) ?? '');
      })
      .toBe(true);
  }

  // Already chosen members and zones are no longer offered.
  await page.getByRole('button', { name: 'Add timezone' }).click();
  await page.getByPlaceholder('Search users or timezones...').fill('maya');
  await expect(page.getByText('No results found')).toBeVisible();
  await page.getByRole('button', { name: 'Close search' }).click();
  await expect(rows).toHaveCount(2);
});

test('a shifted moment on a Wednesday: clock times and relative lines, then chart blocks and the marker', async ({
  page,
}) => {
  await signedIn(page);
  await addThroughSearch(page, 'maya', 'user-1'); // Europe/London, default schedule
  await addThroughSearch(page, 'liam', 'user-4'); // Australia/Sydney, two blocks of his own Mon–Thu
  await addThroughSearch(page, 'tokyo', 'timezone-Asia/Tokyo'); // the service's zone schedule 09:30–18:30

  // Pick a Wednesday in the calendar, then 09:45 on the slider.
  await page.getByRole('button', { name: 'Select date' }).click();
  const days = page.locator('.date-picker-day');
  const keys = await days.evaluateAll((els) => els.map((el) => el.getAttribute('data-date') ?? ''));
  const wednesday = keys.find(
    (key) => /^\d{4}-\d\d-\d\d$/.test(key) && Temporal.PlainDate.from(key).dayOfWeek === 3,
  );
  expect(wednesday).toBeDefined();
  await page.locator(`.date-picker-day[data-date="${wednesday}"]`).click();
  await page.getByRole('button', { name: 'Filter by time' }).click();
  // The slider starts at the current time rounded to its step: between 09:37 and 09:52 it
  // already stands at 9.75 and filling that alone changes nothing, so move it away first.
  await page.getByRole('slider').fill('12');
  await page.getByRole('slider').fill('9.75');
  await expect(page.getByRole('button', { name: 'Filter by time' })).toHaveText('09:45');

  const moment = Temporal.PlainDate.from(wednesday!)
    .toZonedDateTime({ timeZone: VIEWER_ZONE, plainTime: '09:45' })
    .toInstant();
  const london = offsetHours(moment, VIEWER_ZONE) - offsetHours(moment, 'Europe/London'); // hours Tokyo is ahead
  const sydney = offsetHours(moment, 'Australia/Sydney') - offsetHours(moment, VIEWER_ZONE); // hours Sydney is ahead

  const relative = (key: string) => row(page, key).locator('.timezone-item-relative');
  const time = (key: string) => row(page, key).locator('.timezone-item-time > span').first();
  await expect(time('timezone-Asia/Tokyo')).toHaveText('9:45 AM');
  await expect(relative('timezone-Asia/Tokyo')).toHaveText('same time');
  await expect(time('user-1')).toHaveText(clockText(moment, 'Europe/London'));
  await expect(relative('user-1')).toHaveText(`-${london} hours`);
  await expect(time('user-4')).toHaveText(clockText(moment, 'Australia/Sydney'));
  await expect(relative('user-4')).toHaveText(sydney === 1 ? '+1 hour' : `+${sydney} hours`);

  await page.getByRole('button', { name: 'Switch to chart view' }).click();
  await expect(page.getByRole('button', { name: 'Switch to clock view' })).toBeVisible();

  for (const key of ['user-1', 'user-4', 'timezone-Asia/Tokyo']) {
    const chart = row(page, key).locator('.timezone-item-chart .working-hours-chart');
    await expect(chart.locator('.working-hours-hour-bg')).toHaveCount(24);
    // 09:45 of the viewer's day: 585 of 1440 minutes.
    // The marker is moved only when its drawn pixels change, so check where it is drawn: within a
    // pixel of 40.625 % of the chart's width.
    const marker = chart.locator('.working-hours-current-time');
    const drawn = await marker.evaluate((el) => {
      const box = el.getBoundingClientRect();
      const area = (el as HTMLElement).offsetParent!.getBoundingClientRect();
      return { offset: box.left - area.left, width: area.width };
    });
    expect(Math.abs(drawn.offset - 0.40625 * drawn.width)).toBeLessThanOrEqual(1);
    await expect(row(page, key).locator('.timezone-meta-chart')).toHaveText('Wednesday');
    await expect(row(page, key).locator('.timezone-item-relative')).toHaveCount(0);
  }
  await expect(row(page, 'user-1').locator('.timezone-inline-chart')).toHaveText('Europe/London');

  const chartOf = (key: string) => row(page, key).locator('.working-hours-chart');
  // The zone's own schedule on the viewer's day.
  expectBlocks(await chartBlocks(chartOf('timezone-Asia/Tokyo')), [[570, 1110]]);
  // London's 09:00–17:00: Tuesday's evening spills into the viewer's Wednesday morning.
  expectBlocks(await chartBlocks(chartOf('user-1')), [
    [0, (17 + london - 24) * 60],
    [(9 + london) * 60, 1440],
  ]);
  // Liam's 07:00–11:00 and 12:00–15:30 in Sydney, earlier by Sydney's lead.
  expectBlocks(await chartBlocks(chartOf('user-4')), [
    [(7 - sydney) * 60, (11 - sydney) * 60],
    [(12 - sydney) * 60, (15.5 - sydney) * 60],
  ]);

  // Search results in chart view keep the clock layout and cannot be swiped.
  await page.getByRole('button', { name: 'Add timezone' }).click();
  const results = page.locator('.timezone-search-container .timezone-item-wrapper');
  await expect(results.first()).toBeVisible();
  await expect(results.locator('.working-hours-chart')).toHaveCount(0);
  await expect(results.locator('.timezone-delete-button')).toHaveCount(0);
  await expect(results.first().locator('.timezone-item-time')).toBeVisible();
});

test('a row swiped past 80 pixels stays open and its Remove takes it off; the rest survives a reload', async ({
  page,
}) => {
  await signedIn(page);
  await addThroughSearch(page, 'maya', 'user-1');
  await addThroughSearch(page, 'berlin', 'timezone-Europe/Berlin');
  await expect
    .poll(async () => (await storedChoice(page))?.selectedTimezones)
    .toEqual(['Europe/Berlin']);

  const zoneRow = row(page, 'timezone-Europe/Berlin');
  const card = zoneRow.locator('.tab-card-item');
  const transform = () => card.evaluate((el) => (el as HTMLElement).style.transform);
  const box = (await card.boundingBox())!;
  const y = box.y + box.height / 2;
  const swipe = async (distance: number) => {
    const x = box.x + box.width - 20;
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x - distance, y, { steps: 8 });
    await page.mouse.up();
  };

  // A short drag springs back; a rightward one does not move the card.
  await swipe(40);
  expect(await transform()).toBe('translateX(0px)');
  await swipe(-60);
  expect(await transform()).toBe('translateX(0px)');

  await swipe(120);
  expect(await transform()).toBe('translateX(-80px)');
  const remove = zoneRow.getByRole('button', { name: 'Remove' });
  await expect(remove).toBeVisible();
  // The open card stays open across the list's redraws (e.g. a live tick).
  await page.waitForTimeout(11_000);
  expect(await transform()).toBe('translateX(-80px)');

  await remove.click();
  await expect(zoneRow).toHaveCount(0);
  await expect(row(page, 'user-1')).toBeVisible();
  await expect.poll(async () => (await storedChoice(page))?.selectedTimezones).toEqual([]);

  await page.reload();
  await expect(row(page, 'user-1')).toBeVisible();
  await expect(row(page, 'timezone-Europe/Berlin')).toHaveCount(0);
  expect((await storedChoice(page))?.selectedUsers).toEqual([1]);
  // The removed zone is offered again.
  await page.getByRole('button', { name: 'Add timezone' }).click();
  await page.getByPlaceholder('Search users or timezones...').fill('berlin');
  await expect(row(page, 'timezone-Europe/Berlin')).toBeVisible();
});
