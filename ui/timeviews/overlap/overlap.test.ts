import { Temporal } from 'temporal-polyfill';
import { describe, expect, it } from 'vitest';
import type { WeeklySchedule } from '../records';
import cases from './fixtures/shared-span-cases.json';
import {
  type Direction,
  findSharedSpan,
  sharedDayBlocks,
  sharedSpansOnDay,
  workingSpans,
} from './overlap';

// Expected answers come from fixtures/make-cases.py, which steps through every minute with
// Python's zoneinfo; rerun it after changing a case.
interface Case {
  name: string;
  viewer: string;
  from: string;
  direction: Direction;
  minMinutes: number;
  days: number;
  participants: { zone: string; schedule: WeeklySchedule; daysOff?: string[] }[];
  expected: { start: string; end: string; viewerStart: string } | null;
}

const ms = (iso: string) => Temporal.Instant.from(iso).epochMilliseconds;

describe('the shared working-time search agrees with a minute-by-minute computation', () => {
  it.each(cases as Case[])('$name', (c) => {
    const found = findSharedSpan({
      participants: c.participants.map((p) => ({ ...p, daysOff: new Set(p.daysOff ?? []) })),
      from: ms(c.from),
      direction: c.direction,
      minMinutes: c.minMinutes,
      days: c.days,
    });
    if (c.expected === null) {
      expect(found).toBeUndefined();
      return;
    }
    expect(found).toEqual({ start: ms(c.expected.start), end: ms(c.expected.end) });
    const onViewerClock = Temporal.Instant.fromEpochMilliseconds(found!.start)
      .toZonedDateTimeISO(c.viewer)
      .toString({ timeZoneName: 'never' });
    expect(onViewerClock).toBe(c.expected.viewerStart);
  });
});

describe('working time of one participant', () => {
  const allWeek = (start: string, end: string): WeeklySchedule =>
    Object.fromEntries(
      ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => [
        d,
        [{ start, end }],
      ]),
    );
  const from = ms('2026-12-14T00:00:00Z');
  const to = ms('2026-12-21T00:00:00Z');

  it.each([
    ['an unknown zone', { zone: 'Mars/Olympus', schedule: allWeek('09:00', '17:00') }],
    ['the zone text "Unknown"', { zone: 'Unknown', schedule: allWeek('09:00', '17:00') }],
    ['junk intervals', { zone: 'UTC', schedule: { monday: [null, { start: 'x' }, 5] } as never }],
    ['an empty schedule', { zone: 'UTC', schedule: {} }],
  ])('%s gives no working time and no failure', (_name, participant) => {
    expect(workingSpans(participant, from, to)).toEqual([]);
  });

  it('a schedule ending at 24:00 and starting at 00:00 the next day is one span across the week', () => {
    const spans = workingSpans({ zone: 'UTC', schedule: allWeek('00:00', '24:00') }, from, to);
    expect(spans).toEqual([{ start: from, end: to }]);
  });
});

describe('the shared span of one viewer day, for the chart', () => {
  const people = [
    { zone: 'Europe/London', schedule: cases[2].participants[0].schedule as WeeklySchedule },
    { zone: 'Asia/Kathmandu', schedule: cases[2].participants[0].schedule as WeeklySchedule },
  ];
  it('is clipped to the day, while its length is judged whole', () => {
    // London 09:00–17:00 (UTC) and Kathmandu 03:15–11:15 UTC share 09:00–11:15 UTC; a viewer
    // day in Auckland (+13) from 10:00 UTC on sees the last 75 minutes of it.
    const dayStart = ms('2026-12-16T10:00:00Z');
    expect(sharedSpansOnDay(people, dayStart, dayStart + 86_400_000, 90)).toEqual([
      { start: dayStart, end: ms('2026-12-16T11:15:00Z') },
      { start: ms('2026-12-17T09:00:00Z'), end: dayStart + 86_400_000 },
    ]);
  });
});

describe('the shared time of the selected day on the chart’s axis', () => {
  const nineToFive = cases[2].participants[0].schedule as WeeklySchedule;
  const londonAndKathmandu = [
    { zone: 'Europe/London', schedule: nineToFive },
    { zone: 'Asia/Kathmandu', schedule: nineToFive },
  ];
  const everyDay = (start: string, end: string): WeeklySchedule =>
    Object.fromEntries(
      ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => [
        d,
        [{ start, end }],
      ]),
    );
  const berlinAndUtc = [
    { zone: 'Europe/Berlin', schedule: everyDay('09:00', '17:00') },
    { zone: 'UTC', schedule: everyDay('00:00', '24:00') },
  ];
  it.each([
    // London and Kathmandu (+05:45) share 09:00–11:15 UTC.
    ['London viewer', londonAndKathmandu, 'Europe/London', '2026-12-16T12:00:00Z', [[540, 675]]],
    // In Auckland (+13) that is 22:00–00:15: the day shows 22:00–24:00 and, from the
    // previous day's span, 00:00–00:15.
    [
      'Auckland viewer, across its midnight',
      londonAndKathmandu,
      'Pacific/Auckland',
      '2026-12-17T03:00:00Z',
      [
        [0, 15],
        [1320, 1440],
      ],
    ],
    // New York's spring-forward day has 23 hours; the axis stays on the wall clock: Berlin's
    // 08:00–16:00 UTC is 04:00–12:00 EDT.
    [
      'New York on its short day',
      berlinAndUtc,
      'America/New_York',
      '2026-03-08T15:00:00Z',
      [[240, 720]],
    ],
    ['an unknown viewer zone', berlinAndUtc, 'Mars/Olympus', '2026-12-16T12:00:00Z', []],
  ])('%s', (_name, people, viewer, selected, expected) => {
    const blocks = sharedDayBlocks(people, ms(selected), viewer, 30);
    expect(blocks.map((b) => [b.start, b.end])).toEqual(expected);
    for (const b of blocks) expect(b.endPercent).toBeCloseTo((b.end / 1440) * 100, 9);
  });
});
