// What each row shows at a moment, and how the builder reuses its work from tick to tick.
import { Temporal } from 'temporal-polyfill';
import { describe, expect, it } from 'vitest';
import { workingHoursChartData } from './chart';
import { type ListUser, type Row, countriesByZone, memberRow } from './rows';
import { MAX_DAY_ENTRIES, RowViewBuilder, type ViewContext } from './rowViews';

const at = (iso: string) => Temporal.Instant.from(iso).epochMilliseconds;

// Monday 12 January 2026, 15:00 in London (UTC+0); Auckland is at UTC+13, already Tuesday.
const monday15 = at('2026-01-12T15:00:00Z');
const london = 'Europe/London';

function context(
  overrides: Partial<ViewContext> = {},
  users: readonly ListUser[] = [],
): ViewContext {
  return {
    moment: monday15,
    viewerZone: london,
    sameZoneCountries: countriesByZone(users),
    ...overrides,
  };
}

/** Each row's labels and clock texts in one record. */
function viewsOf(
  rows: Row[],
  overrides: Partial<ViewContext> = {},
  users: readonly ListUser[] = [],
) {
  const built = new RowViewBuilder().build(rows, context(overrides, users));
  return {
    views: built.labels.map((labels, i) => ({ ...labels, ...built.clocks[i] })),
    invalidZones: built.invalidZones,
  };
}

const untimed = { hasRelative: false, hasWeekday: false, time: '—', relative: '', weekday: '' };

const user = (id: number, timezone: string, country?: string): ListUser => ({
  id,
  name: `U${id}`,
  timezone,
  country,
});
const zoneRowOf = (zone: string, users: ListUser[]): Row => ({
  type: 'timezone',
  key: `timezone-${zone}`,
  id: zone,
  name: zone,
  timezone: zone,
  users,
});

describe('row content', () => {
  it.each([
    ['the viewer zone reads "same time"', 'Europe/London', '3:00 PM', 'Monday', 'same time'],
    [
      'a zone a day ahead names its weekday',
      'Pacific/Auckland',
      '4:00 AM',
      'Tuesday',
      'Tuesday +13 hours',
    ],
    ['a zone behind on the same day', 'America/New_York', '10:00 AM', 'Monday', '-5 hours'],
    ['a zone ahead on the same day', 'Asia/Singapore', '11:00 PM', 'Monday', '+8 hours'],
  ])('%s', (_name, zone, time, weekday, relative) => {
    const { views } = viewsOf([memberRow(user(1, zone), true)]);
    expect(views[0]).toMatchObject({ time, weekday, relative, unknown: false, invalid: false });
  });

  it('shows midnight as 12:00 AM and the zone with underscores as spaces', () => {
    const { views } = viewsOf([memberRow(user(1, 'America/Argentina/Buenos_Aires'), true)], {
      moment: at('2026-01-12T03:00:00Z'),
    });
    expect(views[0]).toMatchObject({
      time: '12:00 AM',
      zoneText: 'America/Argentina/Buenos Aires',
    });
  });

  it('shows a member without a zone with a dash and nothing else', () => {
    const dst = { Unknown: [{ date: '2026-01-12', hourChange: 1 }] };
    const { views, invalidZones } = viewsOf([memberRow(user(1, ''), true)], {
      dstData: dst,
      chart: { dayIndex: 0 },
    });
    expect(views[0]).toEqual({ ...untimed, unknown: true, invalid: false, zoneText: 'Unknown' });
    expect(invalidZones).toEqual([]);
  });

  it('shows an unresolvable zone raw, reports it once however many rows carry it', () => {
    const martian = user(1, 'Mars/Olympus_Mons', 'Mars');
    const rows = [
      memberRow(martian, true),
      memberRow(user(2, 'Mars/Olympus_Mons'), true),
      zoneRowOf('Mars/Olympus_Mons', [martian]),
    ];
    const { views, invalidZones } = viewsOf(rows, { chart: { dayIndex: 0 } });
    expect(views[0]).toEqual({
      ...untimed,
      unknown: false,
      invalid: true,
      zoneText: 'Mars/Olympus_Mons',
    });
    expect(invalidZones).toEqual(['Mars/Olympus_Mons']);
  });

  it('shows dashes without blaming the zone when the moment cannot be read', () => {
    const { views, invalidZones } = viewsOf([memberRow(user(1, 'Asia/Tokyo'), true)], {
      moment: Number.NaN,
    });
    expect(views[0]).toEqual({
      ...untimed,
      unknown: false,
      invalid: false,
      zoneText: 'Asia/Tokyo',
    });
    expect(invalidZones).toEqual([]);
  });
});

describe('tags', () => {
  const holidays = {
    holidays: [
      { date: '2026-01-12', name: 'Founders Day', country: 'Germany' },
      { date: '2026-01-12', name: 'Harvest Day', country: 'Austria' },
      { date: '2026-01-12', name: '', country: 'Japan' },
      { date: '2026-01-12', name: 'Pine Day', country: 'Japan ' },
      { date: '2026-01-13', name: 'Kiwi Day', country: 'New Zealand' },
    ],
  };

  it.each([
    [
      'own country',
      user(1, 'Europe/Berlin', 'Germany'),
      [user(1, 'Europe/Berlin', 'Germany')],
      'Germany: Founders Day',
    ],
    [
      'own country wins over a colleague in the same zone',
      user(1, 'Europe/Berlin', 'Germany'),
      [user(2, 'Europe/Berlin', 'Austria'), user(1, 'Europe/Berlin', 'Germany')],
      'Germany: Founders Day',
    ],
    [
      'a colleague in the same zone lends their country',
      user(1, 'Europe/Berlin', 'France'),
      [user(1, 'Europe/Berlin', 'France'), user(2, 'Europe/Berlin', 'Austria')],
      'Austria: Harvest Day',
    ],
    [
      'a colleague in another zone does not',
      user(1, 'Europe/Paris', 'France'),
      [user(1, 'Europe/Paris', 'France'), user(2, 'Europe/Berlin', 'Austria')],
      undefined,
    ],
    [
      'a holiday without a name does not count',
      user(1, 'Asia/Tokyo', 'Japan'),
      [user(1, 'Asia/Tokyo', 'Japan')],
      undefined,
    ],
    [
      'the row zone\u2019s date decides, not the viewer\u2019s',
      user(1, 'Pacific/Auckland', 'New Zealand'),
      [user(1, 'Pacific/Auckland', 'New Zealand')],
      'New Zealand: Kiwi Day',
    ],
  ])('holiday tag: %s', (_name, member, everyone, expected) => {
    const { views } = viewsOf([memberRow(member, true)], { holidaysData: holidays }, everyone);
    expect(views[0].holidayTag).toBe(expected);
  });

  it('an add-mode member row has no own country but still gets its same-zone colleagues\u2019 tag', () => {
    const member = user(1, 'Europe/Berlin', 'Germany');
    const { views } = viewsOf([memberRow(member, false)], { holidaysData: holidays }, [member]);
    expect(views[0].holidayTag).toBe('Germany: Founders Day');
  });

  it('a zone row tries its members\u2019 countries in order', () => {
    const members = [
      user(1, 'Europe/Berlin', 'France'),
      user(2, 'Europe/Berlin', 'Austria'),
      user(3, 'Europe/Berlin', 'Germany'),
    ];
    const { views } = viewsOf(
      [zoneRowOf('Europe/Berlin', members)],
      { holidaysData: holidays },
      members,
    );
    expect(views[0].holidayTag).toBe('Austria: Harvest Day');
  });

  it.each([
    ['forward', 1, 'DST +1'],
    ['back', -1, 'DST -1'],
  ])('DST tag %s', (_name, hourChange, expected) => {
    const dstData = {
      timezone_transitions: { 'Europe/Berlin': [{ date: '2026-01-12', hourChange }] },
    };
    const { views } = viewsOf([zoneRowOf('Europe/Berlin', [])], { dstData });
    expect(views[0].dstTag).toBe(expected);
  });
});

describe('rebuilding on every tick', () => {
  const users = [user(1, 'Asia/Kolkata'), user(2, 'Europe/Berlin')];
  const rows = [memberRow(users[0], true), zoneRowOf('Europe/Berlin', [users[1]])];
  const chart = { dayIndex: 0 };

  it('hands back the same views while nothing shown changed, new clocks only on a new minute', () => {
    const builder = new RowViewBuilder();
    const first = builder.build(rows, context({ chart }, users));
    const sameMinute = builder.build(rows, context({ chart, moment: monday15 + 30_000 }, users));
    expect(sameMinute).toBe(first);
    const nextMinute = builder.build(rows, context({ chart, moment: monday15 + 60_000 }, users));
    expect(nextMinute.labels).toBe(first.labels);
    expect(nextMinute.clocks).not.toBe(first.clocks);
    expect(nextMinute.clocks.map((clock) => clock.time)).toEqual(['8:31 PM', '4:01 PM']);
  });

  it.each([
    // Berlin moves to summer time at 01:00 UTC: 01:59 is followed by 03:00 on the same day,
    // and Berlin's lag behind Tokyo shrinks by an hour.
    ['a change of offset', '2026-03-29T00:57:00Z', 'Asia/Tokyo'],
    ['midnight in Kolkata', '2026-01-12T18:27:00Z', london],
    ['midnight in the viewer zone', '2026-01-12T23:57:00Z', london],
  ])('shows tick after tick what a fresh builder shows, across %s', (_name, from, viewerZone) => {
    const builder = new RowViewBuilder();
    const same = context({ chart, viewerZone }, users); // the same inputs on every tick
    for (let minute = 0; minute < 6; minute++) {
      const ctx = { ...same, moment: at(from) + minute * 60_000 };
      const fresh = new RowViewBuilder().build(rows, ctx);
      const built = builder.build(rows, ctx);
      expect(built.clocks, `${minute} minutes on`).toEqual(fresh.clocks);
      expect(built.labels, `${minute} minutes on`).toEqual(fresh.labels);
    }
  });

  it('gives a row new labels when its zone moves into another day, keeping the others', () => {
    const builder = new RowViewBuilder();
    const dstData = {
      timezone_transitions: { 'Asia/Kolkata': [{ date: '2026-01-13', hourChange: 1 }] },
    };
    // 18:29 UTC is 23:59 in Kolkata, 19:29 in Berlin.
    const before = builder.build(rows, context({ dstData, moment: at('2026-01-12T18:29:00Z') }));
    const after = builder.build(rows, context({ dstData, moment: at('2026-01-12T18:30:00Z') }));
    expect(before.labels[0].dstTag).toBeUndefined();
    expect(after.labels[0].dstTag).toBe('DST +1');
    expect(after.labels[1]).toBe(before.labels[1]);
    expect(after.clocks[0]).toMatchObject({ time: '12:00 AM', weekday: 'Tuesday' });
  });

  it('redraws blocks when the working hours arrive and when the day changes', () => {
    const builder = new RowViewBuilder();
    const before = builder.build(rows, context({ chart }, users)).labels[1].blocks;
    const timezoneWorkingHours = [
      { timezone: 'Europe/Berlin', working_hours: { monday: [{ start: '06:00', end: '10:00' }] } },
    ];
    const after = builder.build(
      rows,
      context({ chart: { dayIndex: 0, timezoneWorkingHours } }, users),
    ).labels[1].blocks;
    expect(after?.map((b) => [b.start, b.end])).toEqual([[300, 540]]);
    expect(before?.map((b) => [b.start, b.end])).toEqual([[480, 960]]);
    const tuesday = builder.build(
      rows,
      context({ chart: { dayIndex: 1, timezoneWorkingHours } }, users),
    ).labels[1].blocks;
    expect(tuesday).toEqual([]);
  });

  it('draws the same blocks as the chart of a single row, DST change included', () => {
    const userWorkingHours = [
      {
        workspace_user: 1,
        working_hours: {
          sunday: [{ start: '22:00', end: '24:00' }],
          monday: [{ start: '00:00', end: '03:30' }],
        },
      },
    ];
    // Sunday 29 March 2026: Berlin moves to summer time at 01:00 UTC.
    for (const iso of ['2026-03-29T00:30:00Z', '2026-03-29T01:30:00Z', '2026-03-30T12:00:00Z']) {
      for (const dayIndex of [0, 6]) {
        const moment = at(iso);
        const built = new RowViewBuilder().build(
          rows,
          context(
            { moment, viewerZone: 'Europe/Berlin', chart: { dayIndex, userWorkingHours } },
            users,
          ),
        );
        const single = workingHoursChartData({
          rowZone: 'Asia/Kolkata',
          userId: 1,
          userWorkingHours,
          selectedDate:
            moment +
            (dayIndex -
              Temporal.Instant.fromEpochMilliseconds(moment).toZonedDateTimeISO('Europe/Berlin')
                .dayOfWeek +
              1) *
              86_400_000,
          selectedTimezone: 'Europe/Berlin',
          effectiveDateTime: moment,
        });
        expect(built.labels[0].blocks, `${iso} day ${dayIndex}`).toEqual(single?.blocks);
      }
    }
  });
});

describe('the day caches', () => {
  it('hold at most MAX_DAY_ENTRIES day lookups however many days one country is shown on', () => {
    const users = [user(1, 'Europe/Berlin', 'Germany')];
    const rows = [memberRow(users[0], true)];
    const holidaysData = {
      holidays: [{ date: '2026-01-12', name: 'Test Day', country: 'Germany' }],
    };
    const builder = new RowViewBuilder();
    const day = 24 * 60 * 60 * 1000;
    for (let i = 0; i < MAX_DAY_ENTRIES + 50; i++) {
      builder.build(rows, context({ holidaysData, moment: monday15 + i * day }, users));
    }
    const held = builder as unknown as {
      holidayDays: Map<unknown, Map<string, unknown>>;
      dstDays: Map<string, unknown>;
    };
    const entries = [...held.holidayDays.values()].reduce((sum, days) => sum + days.size, 0);
    expect(entries).toBeLessThanOrEqual(MAX_DAY_ENTRIES + 1);
    expect(held.dstDays.size).toBeLessThanOrEqual(MAX_DAY_ENTRIES + 1);
    // The cache still answers correctly after starting afresh.
    const { labels } = builder.build(rows, context({ holidaysData }, users));
    expect(labels[0].holidayTag).toBe('Germany: Test Day');
  });
});
