import { Temporal } from 'temporal-polyfill';
import { describe, expect, it } from 'vitest';
import { type ChartInput, workingHoursChartData, workingSpanText } from './chart';

// The viewer lives in London (UTC+0 in January). Week of Monday 12 January 2026.
const viewer = 'Europe/London';
const local = (date: string, time = '12:00') =>
  Temporal.ZonedDateTime.from(`${date}T${time}[${viewer}]`);
const MON = '2026-01-12';
const SAT = '2026-01-17';
const SUN = '2026-01-18';

function chart(input: Partial<ChartInput> & { rowZone: string; day: string; time?: string }) {
  const moment = local(input.day, input.time);
  return workingHoursChartData({
    selectedDate: moment,
    effectiveDateTime: moment,
    selectedTimezone: viewer,
    ...input,
  });
}

const spans = (data: ReturnType<typeof workingHoursChartData>) =>
  data?.blocks.map((b) => [b.startPercent, b.endPercent]);

describe('working-hours blocks on the viewer day', () => {
  it.each([
    ['own zone, default schedule, Monday', viewer, MON, [[37.5, (17 / 24) * 100]]],
    ['own zone, Saturday', viewer, SAT, []],
    ['own zone, Sunday', viewer, SUN, []],
    [
      '13 hours ahead, viewer Monday: night and evening',
      'Pacific/Auckland',
      MON,
      [
        [0, (4 / 24) * 100],
        [(20 / 24) * 100, 100],
      ],
    ],
    [
      '13 hours ahead, viewer Sunday: only the evening',
      'Pacific/Auckland',
      SUN,
      [[(20 / 24) * 100, 100]],
    ],
    ['13 hours ahead, viewer Saturday: nothing', 'Pacific/Auckland', SAT, []],
    [
      'half-hour zone is not snapped to hours',
      'Asia/Kolkata',
      MON,
      [[(3.5 / 24) * 100, (11.5 / 24) * 100]],
    ],
  ])('%s', (_name, rowZone, day, expected) => {
    const got = spans(chart({ rowZone, day }));
    expect(got).toHaveLength(expected.length);
    got!.forEach(([start, end], i) => {
      expect(start).toBeCloseTo(expected[i][0], 10);
      expect(end).toBeCloseTo(expected[i][1], 10);
    });
  });

  it('draws the selected day, whatever day the effective moment is on', () => {
    // Slider at 24 on Monday: the effective moment is Tuesday 00:00, the blocks still Monday's.
    const data = workingHoursChartData({
      rowZone: viewer,
      selectedDate: local(MON, '08:00'),
      effectiveDateTime: local('2026-01-13', '00:00'),
      selectedTimezone: viewer,
      timezoneWorkingHours: [
        { timezone: viewer, working_hours: { monday: [{ start: '08:00', end: '12:00' }] } },
      ],
    });
    expect(spans(data)).toEqual([[(8 / 24) * 100, 50]]);
    expect(data?.markerPercent).toBe(0);
  });

  it('uses the member\u2019s own schedule only on member rows', () => {
    const userWorkingHours = [
      { workspace_user: 7, working_hours: { monday: [{ start: '06:00', end: '12:00' }] } },
    ];
    expect(spans(chart({ rowZone: viewer, day: MON, userId: 7, userWorkingHours }))).toEqual([
      [25, 50],
    ]);
    expect(spans(chart({ rowZone: viewer, day: MON, userWorkingHours }))).toEqual([
      [37.5, (17 / 24) * 100],
    ]);
    expect(spans(chart({ rowZone: viewer, day: MON, userId: 8, userWorkingHours }))).toEqual([
      [37.5, (17 / 24) * 100],
    ]);
  });

  it.each([
    ['a member without a zone', 'Unknown'],
    ['an empty zone', ''],
    ['an unresolvable zone', 'Atlantis/Capital'],
  ])('draws nothing for %s', (_name, rowZone) => {
    expect(chart({ rowZone, day: MON })).toBeUndefined();
  });

  it('keeps the cells and the marker when the selected date cannot be read', () => {
    const data = workingHoursChartData({
      rowZone: viewer,
      selectedDate: Number.NaN,
      effectiveDateTime: local(MON, '06:00'),
      selectedTimezone: viewer,
    });
    expect(data).toEqual({ blocks: [], markerPercent: 25 });
  });
});

describe('the marker', () => {
  it.each([
    ['00:00', 0],
    ['12:00', 50],
    ['18:45', 78.125],
    ['23:59:59', (1439 / 1440) * 100],
  ])('at %s stands at %d%%', (time, percent) => {
    expect(chart({ rowZone: 'Asia/Tokyo', day: MON, time })?.markerPercent).toBe(percent);
  });
});

describe('the chart in words', () => {
  const TUE = '2026-01-13';
  const own = (working_hours: object) => ({
    timezoneWorkingHours: [{ timezone: viewer, working_hours }],
  });
  it.each([
    ['a normal day', { rowZone: viewer, day: MON }, 'Working 09:00 to 17:00'],
    [
      'a day 13 hours ahead: its working day crosses the viewer’s midnight',
      { rowZone: 'Pacific/Auckland', day: MON },
      'Working 00:00 to 04:00 and 20:00 to 24:00',
    ],
    [
      'a night shift written as the evening and the next morning',
      {
        rowZone: viewer,
        day: TUE,
        ...own({
          monday: [{ start: '22:00', end: '24:00' }],
          tuesday: [
            { start: '00:00', end: '06:00' },
            { start: '22:00', end: '24:00' },
          ],
        }),
      },
      'Working 00:00 to 06:00 and 22:00 to 24:00',
    ],
    [
      'a night shift written in one piece, which counts as no work',
      { rowZone: viewer, day: MON, ...own({ monday: [{ start: '22:00', end: '06:00' }] }) },
      'Not working on this day',
    ],
    ['a weekend day', { rowZone: viewer, day: SAT }, 'Not working on this day'],
    [
      'a day off in the member’s own schedule',
      {
        rowZone: viewer,
        day: MON,
        userId: 7,
        userWorkingHours: [{ workspace_user: 7, working_hours: { monday: [] } }],
      },
      'Not working on this day',
    ],
    [
      'a half-hour zone keeps its half hours',
      { rowZone: 'Asia/Kolkata', day: MON },
      'Working 03:30 to 11:30',
    ],
    [
      'a split day lists every span',
      {
        rowZone: viewer,
        day: MON,
        ...own({
          monday: [
            { start: '08:00', end: '10:00' },
            { start: '12:00', end: '14:00' },
            { start: '16:00', end: '18:30' },
          ],
        }),
      },
      'Working 08:00 to 10:00, 12:00 to 14:00 and 16:00 to 18:30',
    ],
  ])('%s', (_name, input, text) => {
    const data = chart(input);
    expect(data).toBeDefined();
    expect(workingSpanText(data!.blocks)).toBe(text);
  });
});
