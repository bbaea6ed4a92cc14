// The holidays, DST, anniversaries and birthdays tabs against the reference service. Each
// test reads the service's own JSON for workspace 101 and checks every card the tab shows
// against it for the browser's current date, once in the service's zone and once in a zone
// west of UTC (where reading "YYYY-MM-DD" as a UTC instant would land on the day before).
import type { Page } from '@playwright/test';
import { Temporal } from 'temporal-polyfill';
import { API_ORIGIN, APPROVAL_CODE } from './harness';
import { expect, openedUrls, signIn, signInOnWebsite, test } from './fixtures';

const WORKSPACE = 101;
const WEEKDAYS = ['Monday', 'Tuesday', 'Wednesday', 'Thursday', 'Friday', 'Saturday', 'Sunday'];
const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];
const SHORT_MONTHS = MONTHS.map((m) => m.slice(0, 3));

interface Person {
  id: number | string;
  display_name?: string;
  name?: string;
  timezone?: string;
  country?: string;
  admin1code?: string;
  join_date?: string;
  birthday_day?: number;
  birthday_month?: number;
}
interface HolidayGroup {
  country: string;
  country_code: string;
  holidays: { date: string; name: string; subdivision?: string; subdivision_alias?: string }[];
}
interface Transition {
  date: string;
  is_dst_start: boolean;
  hour_change: number;
}
interface ServiceData {
  users: Person[];
  holidays: HolidayGroup[];
  transitions: Record<string, Transition[]>;
}

/**
 * Signs in, reads the workspace's data from the service with the page's token, and opens
 * `tab`. `moveTo` may name another day for the page's clock (noon, fixed) before the tab opens.
 */
async function openTab(
  page: Page,
  tab: string,
  moveTo?: (data: ServiceData, today: Temporal.PlainDate) => Temporal.PlainDate,
): Promise<{ data: ServiceData; today: Temporal.PlainDate }> {
  await signIn(page, APPROVAL_CODE);
  await expect(page.getByText('Loading workspace data...')).toHaveCount(0);
  await expect(page.getByRole('tab', { name: 'Timezones' })).toHaveAttribute(
    'aria-selected',
    'true',
  );
  const data = await page.evaluate(
    async ([origin, id]) => {
      const token = JSON.parse(localStorage.getItem('quorlan_auth_tokens')!).access_token;
      const get = async (path: string) => {
        const response = await fetch(`${origin}${path}`, {
          headers: { Authorization: `Bearer ${token}` },
        });
        if (!response.ok) throw new Error(`${path}: ${response.status}`);
        return response.json();
      };
      const [users, holidays, dst] = await Promise.all([
        get(`/api/workspace/${id}/users/`),
        get(`/api/holidays/${id}/`),
        get(`/api/dst/${id}/transitions/`),
      ]);
      return { users: users.users, holidays, transitions: dst.timezone_transitions };
    },
    [API_ORIGIN, WORKSPACE] as const,
  );
  const zone = await page.evaluate(() => Intl.DateTimeFormat().resolvedOptions().timeZone);
  let today = Temporal.Now.plainDateISO(zone);
  if (moveTo) {
    today = moveTo(data, today);
    await page.clock.setFixedTime(
      today.toZonedDateTime({ timeZone: zone, plainTime: '12:00' }).epochMilliseconds,
    );
    await page.reload();
    await expect(page.getByText('Loading workspace data...')).toHaveCount(0);
    await expect(page.getByRole('tab', { name: 'Timezones' })).toHaveAttribute(
      'aria-selected',
      'true',
    );
  }
  await page.getByRole('tab', { name: tab }).click();
  await expect(page.locator('.tab-button.active')).toHaveText(tab);
  return { data, today };
}

function shownName(person: Person): string {
  return person.display_name || person.name || '';
}
function days(n: number, word = 'in'): string {
  return `${word} ${n} ${n === 1 ? 'day' : 'days'}`;
}
function daysFrom(today: Temporal.PlainDate, day: Temporal.PlainDate): number {
  return today.until(day, { largestUnit: 'days' }).days;
}
/** The next occurrence of a month and day on or after `from` (29 February → 1 March in common years). */
function nextOccurrence(
  month: number,
  day: number,
  from: Temporal.PlainDate,
  includeFrom: boolean,
): Temporal.PlainDate {
  for (const year of [from.year, from.year + 1]) {
    const date = Temporal.PlainDate.from({ year, month, day }, { overflow: 'constrain' });
    const occurrence = month === 2 && day === 29 && date.day !== 29 ? date.add({ days: 1 }) : date;
    const cmp = Temporal.PlainDate.compare(occurrence, from);
    if (cmp > 0 || (cmp === 0 && includeFrom)) return occurrence;
  }
  throw new Error('unreachable');
}

/** Texts of every card of the active tab, read the same way for all four tabs. */
function cardTexts(page: Page) {
  return page.locator('.app-content .tab-card-item').evaluateAll((cards) =>
    cards.map((card) => {
      const text = (selector: string) => card.querySelector(selector)?.textContent ?? null;
      return {
        name: card.querySelector('.tab-card-name > span')?.textContent ?? text('.tab-card-name'),
        today: text('.tab-badge-today'),
        meta: [...card.querySelectorAll('.tab-card-meta')].map((m) => m.textContent),
        label: text('.tab-card-name .tab-card-label') ?? text('.tab-card-badge .tab-card-label'),
        badge: text('.tab-badge-days'),
        direction: text('.dst-badge'),
        flag: card.querySelector('img.country-flag')?.getAttribute('src') ?? null,
      };
    }),
  );
}

/** The holidays tab shows exactly the cards the service's holidays give for `today`. */
async function expectHolidayCards(
  page: Page,
  data: ServiceData,
  today: Temporal.PlainDate,
): Promise<void> {
  // Group by country, name and region; an entry is its next run of consecutive days.
  const groups = new Map<
    string,
    {
      first: HolidayGroup['holidays'][0] & { country: string; country_code: string };
      days: Temporal.PlainDate[];
    }
  >();
  for (const group of data.holidays) {
    for (const holiday of group.holidays) {
      const day = Temporal.PlainDate.from(holiday.date);
      if (Temporal.PlainDate.compare(day, today) < 0) continue;
      const key = `${group.country_code}-${holiday.name}${holiday.subdivision ? `-${holiday.subdivision}` : ''}`;
      const entry = groups.get(key) ?? {
        first: { ...holiday, country: group.country, country_code: group.country_code },
        days: [],
      };
      entry.days.push(day);
      groups.set(key, entry);
    }
  }
  const dateText = (d: Temporal.PlainDate) =>
    `${WEEKDAYS[d.dayOfWeek - 1]}, ${SHORT_MONTHS[d.month - 1]} ${d.day}, ${d.year}`;
  const entries = [...groups.values()].map(({ first, days: all }) => {
    const sorted = all.sort(Temporal.PlainDate.compare);
    let last = sorted[0];
    for (const d of sorted) if (daysFrom(last, d) === 1) last = d;
    const start = sorted[0];
    const region = first.subdivision || first.subdivision_alias;
    const count = region
      ? data.users.filter(
          (u) =>
            u.admin1code &&
            (u.admin1code === first.subdivision || u.admin1code === first.subdivision_alias),
        ).length
      : data.users.filter((u) => u.country === first.country).length;
    const code =
      first.country_code === 'GB' && ['SCT', 'ENG', 'NIR', 'WLS'].includes(first.subdivision ?? '')
        ? `gb-${first.subdivision!.toLowerCase()}`
        : first.country_code.toLowerCase();
    return {
      daysUntil: daysFrom(today, start),
      card: {
        name: first.name,
        today: daysFrom(today, start) === 0 ? 'Today' : null,
        meta: [
          region
            ? `${first.country} - ${first.subdivision_alias || first.subdivision}`
            : first.country,
          `${count} ${count === 1 ? 'person' : 'people'}`,
          start.equals(last) ? dateText(start) : `${dateText(start)} - ${dateText(last)}`,
        ],
        badge: daysFrom(today, start) === 0 ? null : days(daysFrom(today, start)),
        flag: `/flags/4x3/${code}.svg`,
      },
    };
  });
  entries.sort((a, b) => a.daysUntil - b.daysUntil);
  const todays = entries.filter((e) => e.daysUntil === 0);
  const shown = [...todays, ...entries.filter((e) => e.daysUntil > 0).slice(0, 3)].map(
    (e) => e.card,
  );
  expect(shown.length).toBeGreaterThan(0);

  await expect
    .poll(() => page.locator('.app-content .holiday-card-item').count())
    .toBe(shown.length);
  const cards = await cardTexts(page);
  expect(
    cards.map(({ name, today: t, meta, badge, flag }) => ({ name, today: t, meta, badge, flag })),
  ).toEqual(shown);
  await expect(page.getByRole('heading', { name: 'Upcoming Holidays' })).toHaveCount(
    todays.length > 0 && entries.length > todays.length ? 1 : 0,
  );

  // The flags ship with the page: every picture loads.
  const flags = page.locator('.app-content img.country-flag');
  await expect(flags).toHaveCount(shown.length);
  for (const flag of await flags.all()) {
    await expect
      .poll(() =>
        flag.evaluate(
          (img) => (img as HTMLImageElement).complete && (img as HTMLImageElement).naturalWidth > 0,
        ),
      )
      .toBe(true);
  }
}

const ZONES = [
  { where: "in the service's zone", zone: Intl.DateTimeFormat().resolvedOptions().timeZone },
  { where: 'west of UTC', zone: 'America/Chicago' },
];

for (const { where, zone } of ZONES) {
  test.describe(`tabs ${where} (${zone})`, () => {
    test.use({ timezoneId: zone, locale: 'en-US' });

    test('holidays: the next holidays of the service with flags, regions and people counts', async ({
      page,
    }) => {
      const { data, today } = await openTab(page, 'Holidays');
      await expectHolidayCards(page, data, today);
    });

    test('holidays: on a holiday it leads as "Today" and the next three follow under their title', async ({
      page,
    }) => {
      // The latest holiday on or before 20 days from now (the session outlives that).
      const { data, today } = await openTab(page, 'Holidays', (d, now) => {
        const limit = now.add({ days: 20 });
        const dates = d.holidays.flatMap((g) =>
          g.holidays.map((h) => Temporal.PlainDate.from(h.date)),
        );
        return dates
          .filter((x) => Temporal.PlainDate.compare(x, limit) <= 0)
          .sort(Temporal.PlainDate.compare)
          .at(-1)!;
      });
      await expect(
        page.locator('.app-content .tab-card-list').first().locator('.tab-badge-today').first(),
      ).toHaveText('Today');
      await expect(page.getByRole('heading', { name: 'Upcoming Holidays' })).toBeVisible();
      await expectHolidayCards(page, data, today);
    });

    test('DST: every transition of the service by date, with direction, size, people and days', async ({
      page,
    }) => {
      const { data, today } = await openTab(page, 'DST');

      const expected = Object.entries(data.transitions)
        .flatMap(([zoneName, list]) =>
          list.map((t) => ({ zoneName, ...t, day: Temporal.PlainDate.from(t.date) })),
        )
        .sort((a, b) => Temporal.PlainDate.compare(a.day, b.day))
        .map(({ zoneName, is_dst_start, hour_change, day }) => {
          const affected = data.users.filter((u) => u.timezone === zoneName).length;
          const size = Math.abs(hour_change);
          const until = daysFrom(today, day);
          return {
            name: (zoneName.slice(zoneName.lastIndexOf('/') + 1) || zoneName).replaceAll('_', ' '),
            direction: is_dst_start ? 'Forward' : 'Back',
            label: size === 0 ? null : `${size} hour${size > 1 ? 's' : ''}`,
            meta: [
              `${affected} user${affected === 1 ? '' : 's'}`,
              `${WEEKDAYS[day.dayOfWeek - 1]}, ${MONTHS[day.month - 1]} ${day.day}, ${day.year}`,
            ],
            badge: until >= 0 ? days(until, 'In') : null,
          };
        });
      // The seeded zones change their clocks within the year, Lord Howe by half an hour.
      expect(expected.length).toBeGreaterThan(0);
      expect(expected.some((e) => e.label === '0.5 hour')).toBe(true);

      await expect
        .poll(() => page.locator('.app-content .dst-card-item').count())
        .toBe(expected.length);
      const cards = await cardTexts(page);
      expect(
        cards.map(({ name, direction, label, meta, badge }) => ({
          name,
          direction,
          label,
          meta,
          badge,
        })),
      ).toEqual(expected);
    });

    test("DST: the info button opens the zone's dashboard page without navigating the page", async ({
      page,
    }) => {
      const { data } = await openTab(page, 'DST');
      const zones = Object.entries(data.transitions)
        .filter(([, list]) => list.length > 0)
        .map(([z]) => z);
      const first = [...zones].sort((a, b) =>
        Temporal.PlainDate.compare(
          Temporal.PlainDate.from(data.transitions[a][0].date),
          Temporal.PlainDate.from(data.transitions[b][0].date),
        ),
      )[0];
      const url = page.url();
      await page
        .locator('.app-content .dst-card-item')
        .first()
        .getByRole('button', { name: 'View details on dashboard' })
        .click();
      const target = `${API_ORIGIN}/dashboard/${WORKSPACE}/daylight-savings-time?timezone=${encodeURIComponent(first)}`;
      await expect.poll(() => openedUrls(page)).toEqual([target]);
      expect(page.url()).toBe(url);
      // The address is one the website answers to a person signed in there.
      await signInOnWebsite(page.request, 'maya.okafor@quorlan.test');
      const answer = await page.request.get(target, { ignoreHTTPSErrors: true });
      expect(answer.status()).toBe(200);
      expect(await answer.text()).toContain(first);
    });

    test("anniversaries: everybody with a join date, today's first, then by days to go", async ({
      page,
    }) => {
      const { data, today } = await openTab(page, 'Anniversaries');

      const withDates = data.users.filter((u) => u.join_date);
      const entries = withDates.map((u) => {
        const joined = Temporal.PlainDate.from(u.join_date!);
        const isToday = joined.month === today.month && joined.day === today.day;
        const beforeJoinDay =
          today.month < joined.month || (today.month === joined.month && today.day < joined.day);
        const years = today.year - joined.year - (beforeJoinDay ? 1 : 0);
        // On the day the label names the anniversary being celebrated (a first day has none);
        // every other day names the coming one.
        const n = isToday ? years : years + 1;
        return {
          years,
          isToday,
          daysUntil: daysFrom(today, nextOccurrence(joined.month, joined.day, today, false)),
          card: {
            name: isToday ? `${shownName(u)} 🎉` : shownName(u),
            label:
              isToday && years <= 0
                ? null
                : n <= 0
                  ? 'New Joiner'
                  : `${n} ${n === 1 ? 'year' : 'years'} anniversary`,
            today: isToday ? (years === 0 ? '🎉 First Day!' : '🎊 Today!') : null,
            badge: isToday
              ? null
              : days(daysFrom(today, nextOccurrence(joined.month, joined.day, today, false))),
            meta: [
              `${joined.year} ${SHORT_MONTHS[joined.month - 1]} ${joined.day}${ordinal(joined.day)}`,
            ],
          },
        };
      });
      const ordered = [
        ...entries.filter((e) => e.years > 0),
        ...entries.filter((e) => e.years <= 0),
      ].sort((a, b) => (a.isToday === b.isToday ? a.daysUntil - b.daysUntil : a.isToday ? -1 : 1));
      // The seed has a first day and a future starter among them.
      expect(ordered.some((e) => e.card.label === 'New Joiner')).toBe(true);

      await expect
        .poll(() => page.locator('.app-content .tab-card-item').count())
        .toBe(ordered.length);
      const cards = await cardTexts(page);
      expect(
        cards.map(({ name, label, today: t, badge, meta }) => ({
          name,
          label,
          today: t,
          badge,
          meta,
        })),
      ).toEqual(ordered.map((e) => e.card));
    });

    test('birthdays: the five nearest birthdays of the service with their dates', async ({
      page,
    }) => {
      const { data, today } = await openTab(page, 'Birthdays');

      const entries = data.users
        .filter((u) => u.birthday_day && u.birthday_month)
        .map((u) => {
          const until = daysFrom(
            today,
            nextOccurrence(u.birthday_month!, u.birthday_day!, today, true),
          );
          return {
            until,
            card: {
              name: until === 0 ? `${shownName(u)} 🎉` : shownName(u),
              label: `${MONTHS[u.birthday_month! - 1]} ${u.birthday_day}`,
              today: until === 0 ? '🎂 Today!' : null,
              badge: until === 0 ? null : days(until),
            },
          };
        })
        .sort((a, b) => a.until - b.until);
      expect(entries.length).toBeGreaterThan(5);

      await expect.poll(() => page.locator('.app-content .tab-card-item').count()).toBe(5);
      const cards = await cardTexts(page);
      expect(
        cards.map(({ name, label, today: t, badge }) => ({ name, label, today: t, badge })),
      ).toEqual(entries.slice(0, 5).map((e) => e.card));
    });
  });
}

function ordinal(day: number): string {
  if (day >= 4 && day <= 20) return 'th';
  return ({ 1: 'st', 2: 'nd', 3: 'rd' } as Record<number, string>)[day % 10] ?? 'th';
}
