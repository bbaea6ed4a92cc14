// Every view and state of the page, in the light and the dark appearance, checked by axe
// against the WCAG 2.x A and AA rules. A state is reached the way a person reaches it
// (through the reference service and the fake shell), then the whole page is analysed.
import AxeBuilder from '@axe-core/playwright';
import type { Locator, Page } from '@playwright/test';
import { PAGE_URL } from './harness';
import {
  DOWNLOAD_STALLS,
  UPDATE_AVAILABLE,
  addThroughSearch,
  enterCode,
  expect,
  openUpdateCentre,
  openUserMenu,
  signedIn,
  test,
} from './fixtures';

const WCAG_TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'wcag22aa'];

// Rules turned off, each with its reason. None today: add one only with a reason.
const DISABLED_RULES: { id: string; why: string }[] = [];

/** Signed in, with a member and a zone on the time-zone list. */
async function withRows(page: Page): Promise<void> {
  await signedIn(page);
  await addThroughSearch(page, 'maya', 'user-1');
  await addThroughSearch(page, 'berlin', 'timezone-Europe/Berlin');
}

interface State {
  name: string;
  reach: (page: Page) => Promise<void>;
}

const STATES: State[] = [
  {
    name: 'login, empty',
    reach: async (page) => {
      await page.goto(PAGE_URL);
      await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
    },
  },
  {
    name: 'login, wrong code',
    reach: async (page) => {
      await page.goto(PAGE_URL);
      await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
      await enterCode(page, '000000');
      await page.getByRole('button', { name: 'Verify & Login' }).click();
      await expect(page.getByRole('alert')).not.toHaveText('');
    },
  },
  {
    name: 'time-zone list, empty',
    reach: signedIn,
  },
  {
    name: 'workspace chooser',
    reach: async (page) => {
      await signedIn(page);
      await openUserMenu(page);
      await page.getByRole('menuitem', { name: 'Exit Workspace' }).click();
      await expect(page.getByRole('heading', { name: 'Please select a workspace' })).toBeVisible();
    },
  },
  {
    name: 'time-zone list with a member and a zone',
    reach: withRows,
  },
  ...['Holidays', 'DST', 'Anniversaries', 'Birthdays'].map((tab) => ({
    name: `${tab} tab`,
    reach: async (page: Page) => {
      await signedIn(page);
      await page.getByRole('tab', { name: tab }).click();
      await expect(page.getByRole('tab', { name: tab })).toHaveAttribute('aria-selected', 'true');
    },
  })),
  {
    name: 'offline, with the data of before',
    reach: async (page) => {
      await withRows(page);
      await page.evaluate(() => window.__quorlanDispatch!('machine.network', { online: false }));
      await expect(page.getByRole('status').filter({ hasText: 'Offline' })).toBeVisible();
    },
  },
  {
    name: 'time-zone list in chart mode',
    reach: async (page) => {
      await withRows(page);
      await page.getByRole('button', { name: 'Switch to chart view' }).click();
      await expect(page.locator('.working-hours-chart').first()).toBeVisible();
    },
  },
  {
    name: 'time-zone search',
    reach: async (page) => {
      await signedIn(page);
      await page.getByRole('button', { name: 'Add timezone' }).click();
      await expect(page.getByRole('textbox', { name: 'Search users or timezones' })).toBeFocused();
    },
  },
  {
    name: 'time panel',
    reach: async (page) => {
      await signedIn(page);
      await page.getByRole('button', { name: 'Filter by time' }).click();
      await expect(page.getByRole('slider', { name: 'Time of day' })).toBeVisible();
    },
  },
  {
    name: 'date picker',
    reach: async (page) => {
      await signedIn(page);
      await page.getByRole('button', { name: 'Select date' }).click();
      await expect(page.getByRole('dialog', { name: 'Choose a date' })).toBeVisible();
    },
  },
  {
    name: 'user menu',
    reach: async (page) => {
      await signedIn(page);
      await page.evaluate(() => {
        window.__quorlanFakeShell!.startAtLogin = true;
      });
      await openUserMenu(page);
      await expect(page.getByRole('menuitemcheckbox', { name: 'Start at login' })).toBeVisible();
    },
  },
  {
    name: 'update centre, checking',
    reach: async (page) => {
      await openUpdateCentre(
        page,
        'window.__quorlanFakeShell.checkUpdate = () => new Promise(() => {});',
      );
      await expect(page.getByText('Checking for updates...')).toBeVisible();
    },
  },
  {
    name: 'update centre, up to date',
    reach: async (page) => {
      await openUpdateCentre(page, 'window.__quorlanFakeShell.update = null;');
      await expect(page.getByText('You are running the latest version.')).toBeVisible();
    },
  },
  {
    name: 'update centre, update available',
    reach: async (page) => {
      await openUpdateCentre(page, UPDATE_AVAILABLE);
      await expect(page.getByRole('button', { name: 'Install update' })).toBeVisible();
    },
  },
  {
    name: 'update centre, installed by the package manager',
    reach: async (page) => {
      await openUpdateCentre(
        page,
        UPDATE_AVAILABLE + 'window.__quorlanFakeShell.update.packageManaged = true;',
      );
      await expect(page.getByText('installed by your package manager')).toBeVisible();
    },
  },
  {
    name: 'update centre, downloading',
    reach: async (page) => {
      await openUpdateCentre(page, UPDATE_AVAILABLE + DOWNLOAD_STALLS);
      await page.getByRole('button', { name: 'Install update' }).click();
      await expect(page.getByRole('progressbar', { name: 'Download progress' })).toBeVisible();
    },
  },
  {
    name: 'update centre, failed check',
    reach: async (page) => {
      await openUpdateCentre(
        page,
        `window.__quorlanFakeShell.failures['updater.check'] = new Error('the network is down');`,
      );
      await expect(page.getByText('Failed to check for updates')).toBeVisible();
    },
  },
];

for (const colorScheme of ['light', 'dark'] as const) {
  test.describe(`${colorScheme} appearance`, () => {
    test.use({ colorScheme });
    for (const state of STATES) {
      test(`${state.name} has no WCAG A or AA violations`, async ({ page }) => {
        // Without motion every colour is read in its settled state, not halfway through a
        // transition.
        await page.emulateMedia({ reducedMotion: 'reduce' });
        await state.reach(page);
        // A picture of the state at the popover's size, to look at when a layout changes.
        await page.screenshot({
          path: `build/e2e-results/views/${state.name.replace(/[^a-z0-9]+/gi, '-')}-${colorScheme}.png`,
        });
        const results = await new AxeBuilder({ page })
          .withTags(WCAG_TAGS)
          .disableRules(DISABLED_RULES.map((rule) => rule.id))
          .analyze();
        // One line per offending element: the rule, the element and what axe found.
        const found = results.violations.flatMap((v) =>
          v.nodes.map(
            (n) =>
              `${v.id}: ${n.target.join(' ')}: ${(n.failureSummary ?? v.help).replace(/\s+/g, ' ')}`,
          ),
        );
        expect(found).toEqual([]);
      });
    }
  });
}

// A change is announced when its text lands inside a live region that was there before it:
// a live region added together with its text is often not read out. Each case reaches a
// state, notes the page's live regions, makes the change and finds the message.
const LIVE =
  '[role="status"], [role="alert"], [role="log"], [aria-live="polite"], [aria-live="assertive"]';

async function noteLiveRegions(page: Page): Promise<void> {
  await page.evaluate((selector) => {
    (window as unknown as { liveBefore: Set<Element> }).liveBefore = new Set(
      document.querySelectorAll(selector),
    );
  }, LIVE);
}

/** Whether one of the elements sits in one of the live regions noted before the change. */
function inNotedLiveRegion(message: Locator): Promise<boolean> {
  return message.evaluateAll((elements) => {
    const before = (window as unknown as { liveBefore: Set<Element> }).liveBefore;
    return elements.some((el) => {
      for (let at: Element | null = el; at !== null; at = at.parentElement) {
        if (before.has(at) && at.getAttribute('aria-live') !== 'off') return true;
      }
      return false;
    });
  });
}

/** The update check waits until the test settles it through `window.settleCheck`. */
const CHECK_WAITS = `window.__quorlanFakeShell.checkUpdate = () => new Promise((resolve, reject) => {
  window.settleCheck = { resolve, reject };
});`;

interface Announcement {
  name: string;
  reach: (page: Page) => Promise<void>;
  change: (page: Page) => Promise<void>;
  message: (page: Page) => Locator;
}

const ANNOUNCEMENTS: Announcement[] = [
  {
    name: 'a wrong approval code',
    reach: async (page) => {
      await page.goto(PAGE_URL);
      await expect(page.getByRole('button', { name: 'Generate Code' })).toBeEnabled();
      await enterCode(page, '000000');
    },
    change: (page) => page.getByRole('button', { name: 'Verify & Login' }).click(),
    message: (page) => page.locator('.alert-error'),
  },
  {
    name: 'an update check that finds nothing new',
    reach: (page) => openUpdateCentre(page, CHECK_WAITS),
    change: (page) => page.evaluate('window.settleCheck.resolve(null)'),
    message: (page) => page.getByText('You are running the latest version.'),
  },
  {
    name: 'an update check that finds a version',
    reach: (page) => openUpdateCentre(page, CHECK_WAITS),
    change: (page) =>
      page.evaluate(`window.settleCheck.resolve({ available: true, version: '9.9.9',
        currentVersion: '0.1.0', body: 'Faster start-up', rawJson: {}, rid: 1 })`),
    message: (page) => page.getByText('is available'),
  },
  {
    name: 'an update check that fails',
    reach: (page) => openUpdateCentre(page, CHECK_WAITS),
    change: (page) => page.evaluate(`window.settleCheck.reject(new Error('the network is down'))`),
    message: (page) => page.getByText('Failed to check for updates'),
  },
  {
    name: 'checking again',
    reach: async (page) => {
      await openUpdateCentre(page, 'window.__quorlanFakeShell.update = null;');
      await expect(page.getByText('You are running the latest version.')).toBeVisible();
      await page.evaluate(CHECK_WAITS);
    },
    change: (page) => page.getByRole('button', { name: 'Check again' }).click(),
    message: (page) => page.getByText('Checking for updates...'),
  },
  {
    name: 'an installation that fails',
    reach: async (page) => {
      await openUpdateCentre(
        page,
        UPDATE_AVAILABLE +
          `window.__quorlanFakeShell.failures['updater.download_and_install'] = new Error('the disk is full');`,
      );
      await expect(page.getByRole('button', { name: 'Install update' })).toBeVisible();
    },
    change: (page) => page.getByRole('button', { name: 'Install update' }).click(),
    message: (page) => page.getByText('Failed to install update'),
  },
  {
    name: 'a Start at login switch the host refuses',
    reach: async (page) => {
      await signedIn(page);
      await page.evaluate(() => {
        const shell = window.__quorlanFakeShell!;
        shell.startAtLogin = false;
        const invoke = shell.invoke.bind(shell);
        shell.invoke = (command, args) =>
          command === 'set_start_at_login'
            ? Promise.reject(new Error('the autostart folder is read-only'))
            : invoke(command, args);
      });
      await openUserMenu(page);
      await expect(page.getByRole('menuitemcheckbox', { name: 'Start at login' })).toBeVisible();
    },
    change: (page) => page.getByRole('menuitemcheckbox', { name: 'Start at login' }).click(),
    message: (page) => page.getByText('Could not turn on Start at login'),
  },
];

test.describe('announcements', () => {
  for (const { name, reach, change, message } of ANNOUNCEMENTS) {
    test(`${name} is announced`, async ({ page }) => {
      await reach(page);
      await noteLiveRegions(page);
      await change(page);
      // The text may show in the view and be announced from a region of its own.
      await expect(message(page).first()).toBeVisible();
      expect(await inNotedLiveRegion(message(page))).toBe(true);
    });
  }
});
