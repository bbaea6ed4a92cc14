// The signed-in frame against the reference service: workspace choice in the user menu,
// exiting and reselecting, the tab strip, the time panel, the date picker and logout.
import type { Page } from '@playwright/test';
import { expect, recordedEvents, signedIn, test } from './fixtures';

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function menuTrigger(page: Page) {
  return page.getByRole('button', { name: 'User menu' });
}

function activeTab(page: Page) {
  return page.locator('.tab-button.active');
}

test('sign-in selects the first workspace and shows its time-zone tab with the footer tools', async ({
  page,
}) => {
  await signedIn(page);
  await expect(activeTab(page)).toHaveText('Timezones');
  for (const name of ['Add timezone', 'Select date', 'Filter by time', 'Switch to chart view']) {
    await expect(page.getByRole('button', { name })).toBeVisible();
  }
  await menuTrigger(page).click();
  await expect(menuTrigger(page)).toHaveAttribute('aria-expanded', 'true');
  const workspaces = page.getByRole('menuitemradio');
  await expect(workspaces.first()).toHaveText('Quorlan Core');
  await expect(workspaces.first()).toHaveClass(/active/);
  await expect(page.locator('.user-menu-username')).not.toBeEmpty();
});

test('another workspace chosen in the menu loads while the menu stays open', async ({ page }) => {
  await signedIn(page);
  await page.getByRole('tab', { name: 'DST' }).click();
  await menuTrigger(page).click();
  await page.getByRole('menuitemradio', { name: 'Design Guild' }).click();
  await expect(page.getByRole('menuitemradio', { name: 'Design Guild' })).toHaveClass(/active/);
  await expect(page.getByRole('menu')).toBeVisible();
  // The same view reloads and keeps its tab.
  await expect(activeTab(page)).toHaveText('DST');
  await expect(page.getByText('Loading workspace data...')).toHaveCount(0);
  const stored = await page.evaluate(() =>
    JSON.parse(localStorage.getItem('WorkspaceStore') ?? 'null'),
  );
  expect(stored.selectedWorkspace.workspace_id).toBe('design-guild');
});

test('exiting the workspace shows the chooser; choosing again shows the clock view', async ({
  page,
}) => {
  await signedIn(page);
  await page.getByRole('button', { name: 'Switch to chart view' }).click();
  await expect(page.getByRole('button', { name: 'Switch to clock view' })).toBeVisible();
  await menuTrigger(page).click();
  await page.getByRole('menuitem', { name: 'Exit Workspace' }).click();
  await expect(page.getByRole('heading', { name: 'Please select a workspace' })).toBeVisible();
  await expect(page.getByRole('menu')).toHaveCount(0);
  await expect(page.getByRole('button', { name: 'Filter by time' })).toHaveCount(0);

  await page.locator('.workspace-select-button', { hasText: 'Quorlan Core' }).click();
  await expect(activeTab(page)).toHaveText('Timezones');
  await expect(page.getByRole('button', { name: 'Switch to chart view' })).toBeVisible();
  await expect.poll(() => recordedEvents()).toContain('app_user_menu_exit_workspace');
});

test('tabs switch by press and by the wrapping arrows; only presses post events', async ({
  page,
}) => {
  await signedIn(page);
  const before = recordedEvents().length;
  await page.getByRole('tab', { name: 'Holidays' }).click();
  await expect(activeTab(page)).toHaveText('Holidays');
  await expect(page.getByRole('button', { name: 'Filter by time' })).toHaveCount(0);
  await expect(page.locator('.app-content .tab-content')).toBeVisible();

  await page.getByRole('button', { name: 'Scroll tabs left' }).click();
  await expect(activeTab(page)).toHaveText('Timezones');
  await page.getByRole('button', { name: 'Scroll tabs left' }).click();
  await expect(activeTab(page)).toHaveText('Birthdays');
  await page.getByRole('button', { name: 'Scroll tabs right' }).click();
  await expect(activeTab(page)).toHaveText('Timezones');
  await page.getByRole('tab', { name: 'Anniversaries' }).click();
  await expect(activeTab(page)).toHaveText('Anniversaries');

  await expect
    .poll(() =>
      recordedEvents()
        .slice(before)
        .filter((e) => e.startsWith('app_tab_switch_')),
    )
    .toEqual(['app_tab_switch_holidays', 'app_tab_switch_anniversaries']);
});

test('the time panel slider shifts the footer time and the reset returns to the clock', async ({
  page,
}) => {
  await signedIn(page);
  const timeButton = page.getByRole('button', { name: 'Filter by time' });
  await expect(timeButton).toHaveText(/^\d\d:\d\d$/);
  await timeButton.click();
  await expect(timeButton).toHaveClass(/active/);
  const slider = page.getByRole('slider');
  const reset = page.getByRole('button', { name: 'Reset to current time' });
  await expect(reset).toBeDisabled();

  // An hour twelve hours away from the live one, which the slider already shows.
  const hour = await page.evaluate(() => (new Date().getHours() + 12) % 24);
  await slider.fill(`${hour}.75`);
  await expect(timeButton).toHaveText(`${String(hour).padStart(2, '0')}:45`);
  await expect(reset).toBeEnabled();
  await slider.fill('24');
  await expect(timeButton).toHaveText('00:00');

  await reset.click();
  await expect(reset).toBeDisabled();
  // Live again: the button follows the page's clock (within one ten-second tick).
  const clock = () =>
    page.evaluate(() => {
      const d = new Date();
      return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
    });
  await expect
    .poll(async () => (await timeButton.textContent()) === (await clock()), { timeout: 15_000 })
    .toBe(true);
  await expect.poll(() => recordedEvents()).toContain('app_filter_time_toggle');
});

test('a picked date shows on the trigger, keeps a shifted time and offers "Reset to Today"', async ({
  page,
}) => {
  await signedIn(page);
  const timeButton = page.getByRole('button', { name: 'Filter by time' });
  await timeButton.click();
  // Half past an hour twelve hours away: the slider already stands at the live time's
  // quarter, and filling in that value would change nothing.
  const hour = await page.evaluate(() => (new Date().getHours() + 12) % 24);
  const shifted = `${String(hour).padStart(2, '0')}:30`;
  await page.getByRole('slider').fill(`${hour}.5`);
  await expect(timeButton).toHaveText(shifted);

  const trigger = page.getByRole('button', { name: 'Select date' });
  await trigger.click();
  // Opening the picker closes the time panel.
  await expect(page.getByRole('slider')).toHaveCount(0);
  const popover = page.getByRole('dialog');
  await expect(popover.getByRole('button', { name: 'Reset to Today' })).toHaveCount(0);
  // The DST changes of the members' zones are dotted somewhere in the coming months.
  const nextMonth = popover.getByRole('button', { name: /next month/i });
  for (
    let i = 0;
    i < 12 && (await popover.locator('.date-picker-indicator-dst').count()) === 0;
    i++
  ) {
    await nextMonth.click();
  }
  await expect(popover.locator('.date-picker-indicator-dst').first()).toBeVisible();

  const day = popover.locator('.date-picker-day:not(.date-picker-day-today)').nth(10);
  const key = (await day.getAttribute('data-date'))!;
  await day.click();
  await expect(popover).toHaveCount(0);
  const [, month, date] = key.split('-').map(Number);
  await expect(trigger).toHaveText(`${MONTHS[month - 1]} ${date}`);
  await expect(timeButton).toHaveText(shifted);

  await trigger.click();
  await page.getByRole('button', { name: 'Reset to Today' }).click();
  const today = await page.evaluate(() => {
    const d = new Date();
    return `${['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'][d.getMonth()]} ${d.getDate()}`;
  });
  await expect(trigger).toHaveText(today);
});

test('logout from the user menu returns to the login screen', async ({ page }) => {
  await signedIn(page);
  await menuTrigger(page).click();
  await page.getByRole('menuitem', { name: 'Logout' }).click();
  await expect(page.getByRole('heading', { name: 'Device Authentication' })).toBeVisible();
  expect(await page.evaluate(() => localStorage.getItem('quorlan_auth_tokens'))).toBeNull();
  const stored = await page.evaluate(() =>
    JSON.parse(localStorage.getItem('WorkspaceStore') ?? 'null'),
  );
  expect(stored.selectedWorkspace).toBeNull();
  await expect.poll(() => recordedEvents()).toContain('app_user_menu_logout');
});
