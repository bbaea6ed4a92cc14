// The page driven by the keyboard alone: signing in, the tab strip's arrow keys, the time
// panel's slider, the date picker, the user menu and the list's Delete. Escape closes the
// innermost open thing and gives the focus back to its opener; an Escape with nothing open
// is left to the host (it hides the popover there).
import type { Page } from '@playwright/test';
import { APPROVAL_CODE, PAGE_URL } from './harness';
import { addThroughSearch, expect, listRow, signedIn, test } from './fixtures';

/** Records, for every Escape that reaches the window, whether the page handled it. */
async function recordEscapes(page: Page): Promise<void> {
  await page.evaluate(() => {
    const seen: boolean[] = [];
    (window as unknown as { escapes: boolean[] }).escapes = seen;
    window.addEventListener('keydown', (event) => {
      if (event.key === 'Escape') seen.push(event.defaultPrevented);
    });
  });
}

function escapesHandled(page: Page): Promise<boolean[]> {
  return page.evaluate(() => [...(window as unknown as { escapes: boolean[] }).escapes]);
}

function focused(page: Page) {
  return page.locator(':focus');
}

test('signing in takes only the keyboard', async ({ page }) => {
  await page.goto(PAGE_URL);
  await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
  // The first box has the focus from the start; the digits move it along.
  await expect(page.getByLabel('OTP digit 1')).toBeFocused();
  await page.keyboard.type(APPROVAL_CODE);
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Verify & Login' })).toBeFocused();
  await page.keyboard.press('Enter');
  await expect(page.getByRole('tab', { name: 'Timezones' })).toHaveAttribute(
    'aria-selected',
    'true',
  );
});

test('the tab strip is one stop; arrows, Home and End switch tabs and wrap', async ({ page }) => {
  await signedIn(page);
  await page.getByRole('button', { name: 'Scroll tabs left' }).focus();
  await page.keyboard.press('Tab');
  const timezones = page.getByRole('tab', { name: 'Timezones' });
  await expect(timezones).toBeFocused();

  for (const [key, tab] of [
    ['ArrowRight', 'Holidays'],
    ['ArrowRight', 'DST'],
    ['End', 'Birthdays'],
    ['ArrowRight', 'Timezones'],
    ['ArrowLeft', 'Birthdays'],
    ['Home', 'Timezones'],
  ]) {
    await page.keyboard.press(key);
    await expect(page.getByRole('tab', { name: tab })).toBeFocused();
    await expect(page.getByRole('tab', { name: tab })).toHaveAttribute('aria-selected', 'true');
    await expect(page.getByRole('tabpanel')).toHaveAttribute('aria-labelledby', /./);
  }
  // Only the active tab is in the Tab order: the next stop is the arrow after the strip.
  await page.keyboard.press('Tab');
  await expect(page.getByRole('button', { name: 'Scroll tabs right' })).toBeFocused();
});

test('the time panel opens on its slider, moves by keys, and Escape closes it', async ({
  page,
}) => {
  await signedIn(page);
  await recordEscapes(page);
  const filter = page.getByRole('button', { name: /^Filter by time/ });
  await filter.focus();
  await page.keyboard.press('Enter');
  const slider = page.getByRole('slider', { name: 'Time of day' });
  await expect(slider).toBeFocused();

  await page.keyboard.press('Home');
  await expect(slider).toHaveValue('0');
  await expect(slider).toHaveAttribute('aria-valuetext', '0:00');
  await expect(filter).toHaveText('00:00');
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await expect(slider).toHaveValue('0.75');
  await expect(slider).toHaveAttribute('aria-valuetext', '0:45');
  await expect(filter).toHaveText('00:45');

  await page.keyboard.press('Escape');
  await expect(slider).toHaveCount(0);
  await expect(filter).toBeFocused();
  // The chosen time stays; only the panel closed.
  await expect(filter).toHaveText('00:45');
  // Nothing is open now: the next Escape is the host's.
  await page.keyboard.press('Escape');
  await expect.poll(() => escapesHandled(page)).toEqual([true, false]);
});

test('the date picker opens on the selected day; arrows move, Enter picks, Escape closes', async ({
  page,
}) => {
  await signedIn(page);
  const trigger = page.getByRole('button', { name: /^Select date/ });
  const before = await trigger.textContent();
  await trigger.focus();
  await page.keyboard.press('Enter');
  const dialog = page.getByRole('dialog', { name: 'Choose a date' });
  await expect(dialog).toBeVisible();
  const day = focused(page);
  await expect(day).toHaveClass(/date-picker-day-selected/);
  const today = await day.getAttribute('data-date');

  await page.keyboard.press('ArrowRight');
  await expect(focused(page)).not.toHaveAttribute('data-date', today!);
  await page.keyboard.press('Enter');
  await expect(dialog).toHaveCount(0);
  await expect(trigger).not.toHaveText(before!);

  await trigger.focus();
  await page.keyboard.press('Enter');
  await expect(dialog).toBeVisible();
  await page.keyboard.press('Escape');
  await expect(dialog).toHaveCount(0);
  await expect(trigger).toBeFocused();
});

test('the user menu opens on its first item, arrows move, Escape closes it to the gear', async ({
  page,
}) => {
  await signedIn(page);
  await recordEscapes(page);
  const gear = page.getByRole('button', { name: 'User menu' });
  await gear.focus();
  await page.keyboard.press('Enter');
  const menu = page.getByRole('menu');
  await expect(menu).toBeVisible();
  const items = menu.locator('[role^="menuitem"]');
  await expect(items.first()).toBeFocused();
  await page.keyboard.press('ArrowDown');
  await expect(items.nth(1)).toBeFocused();
  await page.keyboard.press('End');
  await expect(menu.getByRole('menuitem', { name: 'Logout' })).toBeFocused();
  await page.keyboard.press('Home');
  await expect(items.first()).toBeFocused();

  await page.keyboard.press('Escape');
  await expect(menu).toHaveCount(0);
  await expect(gear).toBeFocused();

  // The update centre opened from the menu: Escape closes it, and the focus comes back.
  await page.keyboard.press('Enter');
  await menu.getByRole('menuitem', { name: 'Check for updates' }).focus();
  await page.keyboard.press('Enter');
  const centre = page.getByRole('dialog', { name: 'Check for updates' });
  await expect(centre).toBeVisible();
  await expect(page.getByRole('button', { name: 'Close update view' })).toBeFocused();
  // Tab stays inside the dialog.
  for (let i = 0; i < 4; i++) {
    await page.keyboard.press('Tab');
    await expect(centre.locator(':focus')).toHaveCount(1);
  }
  await page.keyboard.press('Escape');
  await expect(centre).toHaveCount(0);
  await expect(gear).toBeFocused();
  await expect.poll(() => escapesHandled(page)).toEqual([true, true]);
});

test('Delete on a focused row removes it and moves on; arrows move between rows', async ({
  page,
}) => {
  await signedIn(page);
  await addThroughSearch(page, 'maya', 'user-1');
  await addThroughSearch(page, 'berlin', 'timezone-Europe/Berlin');
  await addThroughSearch(page, 'tokyo', 'timezone-Asia/Tokyo');
  const card = (key: string) => listRow(page, key).locator('[data-card]');

  await card('user-1').focus();
  await page.keyboard.press('ArrowDown');
  await expect(focused(page)).toHaveAttribute('data-card', /^timezone-/);
  const second = (await focused(page).getAttribute('data-card'))!;
  await page.keyboard.press('Delete');
  await expect(listRow(page, second)).toHaveCount(0);
  // The focus went on to the row that followed.
  await expect(focused(page)).toHaveAttribute('data-card', /^timezone-/);
  await page.keyboard.press('ArrowUp');
  await expect(card('user-1')).toBeFocused();
  await page.keyboard.press('Delete');
  await expect(listRow(page, 'user-1')).toHaveCount(0);
  await expect
    .poll(() =>
      page.evaluate(
        () =>
          JSON.parse(localStorage.getItem('WorkspaceStore') ?? 'null')?.workspaceSelections?.['101']
            ?.selectedUsers,
      ),
    )
    .toEqual([]);
});
