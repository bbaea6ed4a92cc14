// Every menu and panel fits the popover (the configured 360 × 480 viewport): its box lies
// inside the window, and whatever of it does not fit sits in a scroll container that does,
// so every part can be scrolled to. The user menu opens on its top, the person's name.
import type { Locator, Page } from '@playwright/test';
import {
  DOWNLOAD_STALLS,
  UPDATE_AVAILABLE,
  expect,
  openUpdateCentre,
  openUserMenu,
  signedIn,
  test,
} from './fixtures';

/**
 * What of `panel` cannot be seen or scrolled to: the panel's box outside the viewport, a part
 * outside it without a scroll container inside the viewport to bring it in, or content cut
 * off by a container that does not scroll. One line per fault; none when it fits.
 */
function fitFaults(panel: Locator): Promise<string[]> {
  return panel.evaluate((root) => {
    const faults: string[] = [];
    const slack = 0.5;
    const name = (el: Element) =>
      `${el.tagName.toLowerCase()}${el.className && typeof el.className === 'string' ? `.${el.className.trim().split(/\s+/).join('.')}` : ''}`;
    const outside = (r: DOMRect) =>
      r.top < -slack ||
      r.left < -slack ||
      r.bottom > window.innerHeight + slack ||
      r.right > window.innerWidth + slack;
    const scrolls = (el: Element) => /^(auto|scroll)$/.test(getComputedStyle(el).overflowY);
    const box = (r: DOMRect) =>
      `${Math.round(r.left)},${Math.round(r.top)} to ${Math.round(r.right)},${Math.round(r.bottom)}`;

    if (outside(root.getBoundingClientRect())) {
      faults.push(`${name(root)} lies at ${box(root.getBoundingClientRect())}`);
    }
    for (const el of [root, ...root.querySelectorAll('*')]) {
      const rect = el.getBoundingClientRect();
      if (rect.width * rect.height <= 1) continue; // empty, or visually hidden on purpose
      if (el !== root && outside(rect)) {
        // The nearest scroll container, in the panel or around it; the page itself does not
        // count (the popover never scrolls as a whole).
        let up = el.parentElement;
        while (up !== null && up !== document.body && !scrolls(up)) up = up.parentElement;
        if (up === null || up === document.body) {
          faults.push(`${name(el)} lies at ${box(rect)} with nothing to scroll it into view`);
        } else if (outside(up.getBoundingClientRect())) {
          faults.push(
            `${name(el)} scrolls in ${name(up)}, which lies at ${box(up.getBoundingClientRect())}`,
          );
        }
      }
      const style = getComputedStyle(el);
      if (/^(hidden|clip)$/.test(style.overflowY) && el.scrollHeight > el.clientHeight + 1) {
        faults.push(`${name(el)} cuts off ${el.scrollHeight - el.clientHeight}px of its content`);
      }
    }
    return faults;
  });
}

/** A failure whose details run to many lines, as a host's trace does. */
const LONG_FAILURE = `{
  const failure = new Error('the network is down');
  failure.stack = Array.from({ length: 60 }, (_, i) => 'at step ' + i + ' of the update check').join('\\n');
  window.__quorlanFakeShell.failures['updater.check'] = failure;
}`;

interface Panel {
  name: string;
  open: (page: Page) => Promise<Locator>;
}

const startAtLoginOn = (page: Page) =>
  page.evaluate(() => {
    window.__quorlanFakeShell!.startAtLogin = true;
  });

async function centre(page: Page, prepare: string, shows: string): Promise<Locator> {
  await openUpdateCentre(page, prepare);
  const dialog = page.getByRole('dialog', { name: 'Check for updates' });
  await expect(dialog.getByText(shows).first()).toBeVisible();
  return dialog;
}

const PANELS: Panel[] = [
  {
    name: 'user menu',
    open: async (page) => {
      await signedIn(page);
      await openUserMenu(page);
      return page.getByRole('menu');
    },
  },
  {
    name: 'user menu with Start at login on',
    open: async (page) => {
      await signedIn(page);
      await startAtLoginOn(page);
      await openUserMenu(page);
      await expect(page.getByRole('menuitemcheckbox', { name: 'Start at login' })).toBeVisible();
      return page.getByRole('menu');
    },
  },
  {
    name: 'time panel',
    open: async (page) => {
      await signedIn(page);
      await page.getByRole('button', { name: /^Filter by time/ }).click();
      await expect(page.getByRole('slider', { name: 'Time of day' })).toBeVisible();
      return page.locator('.timezone-filter-panel');
    },
  },
  {
    name: 'date picker',
    open: async (page) => {
      await signedIn(page);
      await page.getByRole('button', { name: /^Select date/ }).click();
      return page.getByRole('dialog', { name: 'Choose a date' });
    },
  },
  {
    name: 'search with every member and zone',
    open: async (page) => {
      await signedIn(page);
      await page.getByRole('button', { name: 'Add timezone' }).click();
      await expect(page.getByRole('textbox', { name: 'Search users or timezones' })).toBeFocused();
      const search = page.locator('.timezone-search-container');
      // More results than the popover holds: the list has to scroll.
      await expect.poll(() => search.locator('.tab-card-item').count()).toBeGreaterThan(10);
      return search;
    },
  },
  {
    name: 'update centre, checking',
    open: (page) =>
      centre(
        page,
        'window.__quorlanFakeShell.checkUpdate = () => new Promise(() => {});',
        'Checking for updates...',
      ),
  },
  {
    name: 'update centre, up to date',
    open: (page) =>
      centre(
        page,
        'window.__quorlanFakeShell.update = null;',
        'You are running the latest version.',
      ),
  },
  {
    name: 'update centre, update available with long notes',
    open: (page) =>
      centre(
        page,
        UPDATE_AVAILABLE +
          `window.__quorlanFakeShell.update.body = Array.from({ length: 40 }, (_, i) => '- change ' + i).join('\\n');`,
        'Version',
      ),
  },
  {
    name: 'update centre, installed by the package manager',
    open: (page) =>
      centre(
        page,
        UPDATE_AVAILABLE + 'window.__quorlanFakeShell.update.packageManaged = true;',
        'installed by your package manager',
      ),
  },
  {
    name: 'update centre, downloading',
    open: async (page) => {
      const dialog = await centre(page, UPDATE_AVAILABLE + DOWNLOAD_STALLS, 'Version');
      await dialog.getByRole('button', { name: 'Install update' }).click();
      await expect(dialog.getByRole('progressbar', { name: 'Download progress' })).toBeVisible();
      return dialog;
    },
  },
  {
    name: 'update centre, failed check with a long trace',
    open: (page) => centre(page, LONG_FAILURE, 'Failed to check for updates'),
  },
];

test.describe('at the popover size', () => {
  test('the viewport is the popover', async ({ page }) => {
    expect(page.viewportSize()).toEqual({ width: 360, height: 480 });
  });

  for (const panel of PANELS) {
    test(`the ${panel.name} fits or scrolls`, async ({ page }) => {
      await page.emulateMedia({ reducedMotion: 'reduce' });
      const element = await panel.open(page);
      await expect(element).toBeVisible();
      await expect.poll(() => fitFaults(element)).toEqual([]);
    });
  }

  test('the user menu with Start at login on opens on the person’s name', async ({ page }) => {
    await signedIn(page);
    await startAtLoginOn(page);
    await openUserMenu(page);
    const menu = page.getByRole('menu');
    await expect(menu.getByRole('menuitemcheckbox', { name: 'Start at login' })).toBeVisible();
    const name = menu.locator('.user-menu-username');
    await expect(name).not.toHaveText('');
    await expect(name).toBeInViewport({ ratio: 1 });
    // Wholly inside the menu's visible part, at its top.
    await expect
      .poll(() =>
        menu.evaluate((el) => {
          const shown = el.getBoundingClientRect();
          const top = el.querySelector('.user-menu-username')!.getBoundingClientRect();
          return {
            scrollTop: el.scrollTop,
            inside: top.top >= shown.top && top.bottom <= shown.bottom,
          };
        }),
      )
      .toEqual({ scrollTop: 0, inside: true });
  });
});
