// Where the system asks for less motion, nothing moves: the login shake, the spinners, the
// download bar and the transitions stop. Each element is checked with motion allowed too, so
// a case shows that it does move otherwise.
import type { Locator, Page } from '@playwright/test';
import { APPROVAL_CODE, PAGE_URL } from './harness';
import {
  UPDATE_AVAILABLE,
  enterCode,
  expect,
  openUpdateCentre,
  openUserMenu,
  signIn,
  signedIn,
  test,
} from './fixtures';

interface Motion {
  /** Seconds of its longest animation that is running (0 when none). */
  animation: number;
  /** Seconds of its longest transition. */
  transition: number;
}

/** The longest of a computed list of durations ("0.2s, 300ms"), in seconds. */
function motionOf(element: Locator): Promise<Motion> {
  return element.evaluate((el) => {
    const style = getComputedStyle(el);
    const longest = (list: string) =>
      Math.max(
        ...list
          .split(',')
          .map((t) => t.trim())
          .map((t) => (t.endsWith('ms') ? parseFloat(t) / 1000 : parseFloat(t))),
      );
    return {
      animation: style.animationName === 'none' ? 0 : longest(style.animationDuration),
      transition: longest(style.transitionDuration) + longest(style.transitionDelay),
    };
  });
}

/** The check waits for ever; the download's size is unknown and it never ends. */
const HELD_CHECK = 'window.__quorlanFakeShell.checkUpdate = () => new Promise(() => {});';
const ENDLESS_DOWNLOAD = `window.__quorlanFakeShell.downloadAndInstallUpdate = (_rid, onProgress) => {
  onProgress({ event: 'Started' });
  return new Promise(() => {});
};`;

interface Case {
  name: string;
  /** Reaches the state and gives the element that moves in it; `moves`: how it moves. */
  reach: (page: Page) => Promise<Locator>;
  moves: keyof Motion;
}

const CASES: Case[] = [
  {
    name: 'the code boxes shaking at a wrong code',
    reach: async (page) => {
      await page.goto(PAGE_URL);
      await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
      await enterCode(page, '000000');
      await page.getByRole('button', { name: 'Verify & Login' }).click();
      await expect(page.locator('.alert-error')).toBeVisible();
      return page.getByLabel('OTP digit 1');
    },
    moves: 'animation',
  },
  {
    name: 'the spinner while the workspace loads',
    reach: async (page) => {
      // The workspace's members never arrive.
      await page.route('**/api/workspace/*/users/', () => {});
      await signIn(page, APPROVAL_CODE);
      await expect(page.getByText('Loading workspace data...')).toBeVisible();
      return page.locator('.loading-spinner');
    },
    moves: 'animation',
  },
  {
    name: 'the update check’s spinner',
    reach: async (page) => {
      await openUpdateCentre(page, HELD_CHECK);
      return page.locator('.update-center-row .spinning');
    },
    moves: 'animation',
  },
  {
    name: 'the bar of a download of unknown size',
    reach: async (page) => {
      await openUpdateCentre(page, UPDATE_AVAILABLE + ENDLESS_DOWNLOAD);
      await page.getByRole('button', { name: 'Install update' }).click();
      await expect(page.getByRole('progressbar', { name: 'Download progress' })).toBeVisible();
      return page.locator('.update-center-bar.indeterminate .update-center-bar-fill');
    },
    moves: 'animation',
  },
  {
    name: 'the Install button’s spinner',
    reach: async (page) => {
      await openUpdateCentre(page, UPDATE_AVAILABLE + ENDLESS_DOWNLOAD);
      await page.getByRole('button', { name: 'Install update' }).click();
      return page.locator('.update-center-primary .spinning');
    },
    moves: 'animation',
  },
  {
    name: 'a tab’s label opening',
    reach: async (page) => {
      await signedIn(page);
      return page.locator('.tab-button.active .tab-button-label');
    },
    moves: 'transition',
  },
  {
    name: 'a card’s hover',
    reach: async (page) => {
      await signedIn(page);
      await page.getByRole('button', { name: 'Add timezone' }).click();
      return page.locator('.tab-card-item').first();
    },
    moves: 'transition',
  },
  {
    name: 'a menu item’s hover',
    reach: async (page) => {
      await signedIn(page);
      await openUserMenu(page);
      return page.getByRole('menuitem', { name: 'Logout' });
    },
    moves: 'transition',
  },
];

for (const reducedMotion of ['no-preference', 'reduce'] as const) {
  test.describe(`motion: ${reducedMotion}`, () => {
    test.use({ reducedMotion });
    for (const { name, reach, moves } of CASES) {
      test(`${name} ${reducedMotion === 'reduce' ? 'stays still' : 'moves'}`, async ({ page }) => {
        const element = await reach(page);
        await expect(element).toBeAttached();
        const motion = await motionOf(element);
        if (reducedMotion === 'reduce') expect(motion).toEqual({ animation: 0, transition: 0 });
        else expect(motion[moves]).toBeGreaterThan(0);
      });
    }
  });
}
