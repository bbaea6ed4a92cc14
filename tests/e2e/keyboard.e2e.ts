// The page driven by the keyboard alone: signing in, the tab strip's arrow keys, the time
// panel's slider, the date picker, the user menu and the list's Delete. Escape closes the
// innermost open thing and gives the focus back to its opener; an Escape with nothing open
// is left to the host (it hides the popover there).
import type { Locator, Page } from '@playwright/test';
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

/** The element with the focus, as the walk records it; null when it is on the page itself. */
interface Stop {
  name: string;
  top: number;
  left: number;
  /**
   * The contrast of its focus indicator (an outline, or else a box shadow) against what lies
   * behind it: 1 when it draws none.
   */
  ring: number;
}

/** Focus indicators need 3:1 against their surroundings to be seen. */
const RING_CONTRAST = 3;

function focusedStop(page: Page): Promise<Stop | null> {
  return page.evaluate(() => {
    const el = document.activeElement;
    if (!(el instanceof HTMLElement) || el === document.body) return null;
    (window as unknown as { walked?: Set<Element> }).walked?.add(el);
    const rect = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    const label = el.getAttribute('aria-label') ?? el.textContent ?? '';

    // Colours are mixed the way the screen shows them: painted in order on one pixel.
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 1;
    const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
    const backdrops: string[] = [];
    for (let up = el.parentElement; up !== null; up = up.parentElement) {
      backdrops.unshift(getComputedStyle(up).backgroundColor);
    }
    const paint = (colours: string[]) => {
      ctx.globalCompositeOperation = 'copy';
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, 1, 1);
      ctx.globalCompositeOperation = 'source-over';
      for (const colour of colours) {
        ctx.fillStyle = colour;
        ctx.fillRect(0, 0, 1, 1);
      }
      const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data;
      const linear = (c: number) =>
        c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4;
      return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
    };
    let ringColour: string | null = null;
    if (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) > 0) {
      ringColour = style.outlineColor;
    } else if (style.boxShadow !== 'none') {
      ringColour = /^(rgba?\([^)]*\)|#\w+)/.exec(style.boxShadow)?.[1] ?? null;
    }
    let ring = 1;
    if (ringColour !== null) {
      const behind = paint(backdrops);
      const drawn = paint([...backdrops, ringColour]);
      ring = (Math.max(behind, drawn) + 0.05) / (Math.min(behind, drawn) + 0.05);
    }
    return {
      name: `${el.getAttribute('role') ?? el.tagName.toLowerCase()} "${label.trim().slice(0, 40)}"`,
      top: Math.round(rect.top),
      left: Math.round(rect.left),
      ring: Math.round(ring * 100) / 100,
    };
  });
}

/** The stops whose focus indicator cannot be seen, with its contrast. */
function faintRings(stops: Stop[]): string[] {
  return stops.filter((s) => s.ring < RING_CONTRAST).map((s) => `${s.name}: ${s.ring}:1`);
}

/**
 * Every stop of one round of `key`: from where the focus leaves the page (to the browser
 * around it) until it leaves it again, in order.
 */
async function walk(page: Page, key: 'Tab' | 'Shift+Tab'): Promise<Stop[]> {
  const LIMIT = 60;
  for (let i = 0; (await focusedStop(page)) !== null; i++) {
    if (i === LIMIT) throw new Error(`${key} never left the page`);
    await page.keyboard.press(key);
  }
  await page.evaluate(() => {
    (window as unknown as { walked: Set<Element> }).walked = new Set();
  });
  const stops: Stop[] = [];
  for (let i = 0; i < LIMIT; i++) {
    await page.keyboard.press(key);
    const stop = await focusedStop(page);
    if (stop === null) return stops;
    stops.push(stop);
  }
  throw new Error(`${key} never left the page: ${stops.map((s) => s.name).join(', ')}`);
}

/** Rows of the same height band count as one line; 8 px absorbs alignment within a line. */
const SAME_LINE = 8;

/** Pairs of neighbouring stops where the second comes before the first on the screen. */
function outOfOrder(stops: Stop[]): string[] {
  return stops.slice(1).flatMap((b, i) => {
    const a = stops[i];
    const later = Math.abs(b.top - a.top) <= SAME_LINE ? b.left > a.left : b.top > a.top;
    return later ? [] : [`${a.name} at ${a.left},${a.top} then ${b.name} at ${b.left},${b.top}`];
  });
}

/**
 * Controls the walk did not reach, except those reached by another key: the tabs by the
 * arrows of the strip, a row's Remove button by Delete on its card.
 */
function unreached(page: Page): Promise<string[]> {
  return page.evaluate(() => {
    const walked = (window as unknown as { walked: Set<Element> }).walked;
    const controls = document.querySelectorAll<HTMLElement>(
      'button, input, select, textarea, a[href], [tabindex], [role="button"], [role="slider"]',
    );
    return [...controls]
      .filter((el) => el.checkVisibility({ visibilityProperty: true }) && !el.matches(':disabled'))
      .filter((el) => !walked.has(el))
      .filter((el) => !el.matches('[role="tab"]'))
      .filter(
        (el) =>
          !(
            el.matches('.timezone-delete-button') &&
            el.parentElement?.querySelector('[aria-keyshortcuts="Delete"]')
          ),
      )
      .map(
        (el) => `${el.tagName.toLowerCase()} "${el.getAttribute('aria-label') ?? el.textContent}"`,
      );
  });
}

/** Signed in with two rows on the list, so that the walk passes more than one card. */
async function withRows(page: Page): Promise<void> {
  await signedIn(page);
  await addThroughSearch(page, 'maya', 'user-1');
  await addThroughSearch(page, 'berlin', 'timezone-Europe/Berlin');
}

for (const colorScheme of ['light', 'dark'] as const) {
  test.describe(`${colorScheme} appearance`, () => {
    // Without motion the rings are read as they settle, not halfway through a transition.
    test.use({ colorScheme, reducedMotion: 'reduce' });

    test('Tab walks the signed-in view in screen order, reaching every control, with a visible ring', async ({
      page,
    }) => {
      await withRows(page);
      const forward = await walk(page, 'Tab');
      expect(forward.map((s) => s.name)).toEqual([
        'button "Scroll tabs left"',
        'tab "Timezones"',
        'button "Scroll tabs right"',
        expect.stringMatching(/^tabpanel /),
        'group "Maya Okafor"',
        'group "Europe/Berlin"',
        'button "Add timezone"',
        expect.stringMatching(/^button "Select date, /),
        expect.stringMatching(/^button "Filter by time, /),
        'button "Switch to chart view"',
        'button "User menu"',
      ]);
      expect(outOfOrder(forward)).toEqual([]);
      expect(await unreached(page)).toEqual([]);
      expect(faintRings(forward)).toEqual([]);

      const back = await walk(page, 'Shift+Tab');
      expect(back.map((s) => s.name)).toEqual(forward.map((s) => s.name).reverse());
    });

    test('every stop of the login screen, the menu, the panels and the update centre shows a ring', async ({
      page,
    }) => {
      const seen: Stop[] = [];
      // Where the focus is, then where each key takes it.
      const check = async (where: string, keys: string[]) => {
        for (const key of ['', ...keys]) {
          if (key !== '') await page.keyboard.press(key);
          const stop = await focusedStop(page);
          expect(stop, `${where}: ${key || 'opening'} left the page`).not.toBeNull();
          seen.push({ ...stop!, name: `${where}: ${stop!.name}` });
        }
      };
      await page.goto(PAGE_URL);
      await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
      await check('login', []);
      await page.keyboard.type(APPROVAL_CODE);
      await check('login', ['Shift+Tab', 'Tab', 'Tab']);
      await page.keyboard.press('Enter');
      await expect(page.getByRole('tab', { name: 'Timezones' })).toHaveAttribute(
        'aria-selected',
        'true',
      );

      const open = async (name: RegExp) => {
        await page.getByRole('button', { name }).focus();
        await page.keyboard.press('Enter');
      };
      await open(/^User menu/);
      await check('user menu', Array(8).fill('ArrowDown'));
      await page.keyboard.press('Escape');
      await open(/^Filter by time/);
      await check('time panel', ['Tab', 'Tab', 'Tab', 'Tab']);
      await page.keyboard.press('Escape');
      await open(/^Select date/);
      await check('date picker', ['ArrowRight', 'Tab', 'Tab', 'Tab']);
      await page.keyboard.press('Escape');
      await open(/^Add timezone/);
      await check('search', ['Tab', 'Tab', 'Tab', 'Tab']);
      await page.keyboard.press('Escape');
      await page.evaluate('window.__quorlanFakeShell.update = null;');
      await open(/^User menu/);
      await page.getByRole('menuitem', { name: 'Check for updates' }).focus();
      await page.keyboard.press('Enter');
      await expect(page.getByText('You are running the latest version.')).toBeVisible();
      await check('update centre', ['Tab', 'Tab', 'Tab']);
      expect(faintRings(seen)).toEqual([]);
    });
  });
}

test.describe('Space presses a button as Enter does', () => {
  const CASES: { button: RegExp; shows: (page: Page) => Locator }[] = [
    {
      button: /^Switch to chart view/,
      shows: (page) => page.getByRole('button', { name: 'Switch to clock view' }),
    },
    {
      button: /^Add timezone/,
      shows: (page) => page.getByRole('textbox', { name: 'Search users or timezones' }),
    },
    {
      button: /^Filter by time/,
      shows: (page) => page.getByRole('slider', { name: 'Time of day' }),
    },
    { button: /^User menu/, shows: (page) => page.getByRole('menu') },
    {
      button: /^Scroll tabs right/,
      shows: (page) => page.getByRole('tab', { name: 'Holidays', selected: true }),
    },
  ];
  for (const { button, shows } of CASES) {
    for (const key of ['Enter', 'Space'] as const) {
      test(`${key} on ${button.source.slice(1)}`, async ({ page }) => {
        await signedIn(page);
        await page.getByRole('button', { name: button }).focus();
        await page.keyboard.press(key);
        await expect(shows(page)).toBeVisible();
      });
    }
  }

  test('Space picks a search result as Enter does', async ({ page }) => {
    await signedIn(page);
    for (const [key, query, row] of [
      ['Enter', 'maya', 'user-1'],
      ['Space', 'berlin', 'timezone-Europe/Berlin'],
    ]) {
      await page.getByRole('button', { name: 'Add timezone' }).click();
      await page.getByPlaceholder('Search users or timezones...').fill(query);
      await listRow(page, row).locator('[data-card]').focus();
      await page.keyboard.press(key);
      await expect(page.getByPlaceholder('Search users or timezones...')).toHaveCount(0);
      await expect(listRow(page, row)).toBeVisible();
    }
  });
});
