import { Temporal } from 'temporal-polyfill';
import { describe, expect, it } from 'vitest';
import type { WeeklySchedule } from './records';
import {
  DefaultWorkingHours,
  MINUTES_PER_WEEK as W,
  type WeekInterval,
  findWorkingHours,
  minuteOfDay,
  parseTimeOfDay,
  percentOfDay,
  rowDayBlocks,
  shiftToViewerWeek,
  sliceViewerDay,
  toWeekIntervals,
} from './workingHours';

const at = (iso: string) => Temporal.Instant.from(iso).epochMilliseconds;
const july = at('2026-07-13T12:00:00Z');
const MON = 0;
const WED = 2;
const SAT = 5;
const SUN = 6;

/** Blocks of a row zone's schedule on one viewer day, as [start, end] minute pairs. */
function dayBlocks(
  schedule: WeeklySchedule | null,
  rowZone: string,
  viewerZone: string,
  dayIndex: number,
  moment = july,
) {
  const blocks = rowDayBlocks({
    rowZone,
    viewerZone,
    dayIndex,
    moment,
    timezoneWorkingHours: schedule === null ? [] : [{ timezone: rowZone, working_hours: schedule }],
  });
  return blocks?.map((b) => [b.start, b.end]);
}

describe('finding a row schedule', () => {
  const own: WeeklySchedule = { monday: [{ start: '07:00', end: '15:00' }] };
  const zone: WeeklySchedule = { monday: [{ start: '10:00', end: '18:00' }] };
  const empty: WeeklySchedule = {};
  const zoneEntries = [{ timezone: 'Europe/Berlin', working_hours: zone }];

  it.each([
    [
      'own entry wins over the zone entry',
      7,
      [{ workspace_user: 7, working_hours: own }],
      zoneEntries,
      own,
    ],
    [
      'a null own entry falls back to the zone entry',
      7,
      [{ workspace_user: 7, working_hours: null }],
      zoneEntries,
      zone,
    ],
    [
      'a missing own schedule falls back to the zone entry',
      7,
      [{ workspace_user: 7 }],
      zoneEntries,
      zone,
    ],
    [
      'a null own entry without zone entry falls back to the default',
      7,
      [{ workspace_user: 7, working_hours: null }],
      [],
      DefaultWorkingHours,
    ],
    [
      'an id given as text does not match a numeric id',
      7,
      [{ workspace_user: '7', working_hours: own }],
      zoneEntries,
      zone,
    ],
    [
      'a numeric id does not match an id given as text',
      '7',
      [{ workspace_user: 7, working_hours: own }],
      zoneEntries,
      zone,
    ],
    [
      'the first entry of a user wins',
      7,
      [
        { workspace_user: 7, working_hours: own },
        { workspace_user: 7, working_hours: zone },
      ],
      [],
      own,
    ],
    [
      'an empty own record counts as found',
      7,
      [{ workspace_user: 7, working_hours: empty }],
      zoneEntries,
      empty,
    ],
    [
      'a zone row ignores entries without a user',
      undefined,
      [{ working_hours: own }],
      zoneEntries,
      zone,
    ],
    [
      'a zone row ignores user entries',
      null,
      [{ workspace_user: null, working_hours: own }],
      [],
      DefaultWorkingHours,
    ],
    [
      'zone ids compare exactly',
      undefined,
      [],
      [{ timezone: 'europe/berlin', working_hours: zone }],
      DefaultWorkingHours,
    ],
    [
      'a null zone entry falls back to the default',
      undefined,
      [],
      [{ timezone: 'Europe/Berlin', working_hours: null }],
      DefaultWorkingHours,
    ],
    ['lists that are not lists count as empty', 7, { 7: own }, 'junk', DefaultWorkingHours],
  ])('%s', (_name, userId, users, zones, expected) => {
    // The entries come from the network: junk shapes are part of the table on purpose.
    const found = findWorkingHours(
      userId as never,
      'Europe/Berlin',
      users as never,
      zones as never,
    );
    expect(found).toBe(expected);
  });
});

describe('week intervals', () => {
  it.each<[string, unknown, WeekInterval[]]>([
    [
      'default schedule',
      DefaultWorkingHours,
      [0, 1, 2, 3, 4].map((d) => ({ start: d * 1440 + 540, end: d * 1440 + 1020 })),
    ],
    [
      'days in Monday-to-Sunday order, intervals in list order',
      {
        sunday: [{ start: '10:00', end: '11:00' }],
        monday: [
          { start: '13:00', end: '14:00' },
          { start: '08:00', end: '12:00' },
        ],
      },
      [
        { start: 780, end: 840 },
        { start: 480, end: 720 },
        { start: 6 * 1440 + 600, end: 6 * 1440 + 660 },
      ],
    ],
    [
      '"24:00" ends the day',
      { sunday: [{ start: '20:00', end: '24:00' }] },
      [{ start: 6 * 1440 + 1200, end: W }],
    ],
    [
      'single-digit hours and written seconds read',
      { monday: [{ start: '9:30', end: '17:00:00' }] },
      [{ start: 570, end: 1020 }],
    ],
    [
      'unreadable times and night shifts drop only their own interval',
      {
        monday: [
          { start: '22:00', end: '06:00' },
          { start: '9', end: '17:00' },
          { start: 'ab:cd', end: '17:00' },
          { start: '25:00', end: '26:00' },
          { start: '09:60', end: '10:00' },
          { start: '24:30', end: '24:45' },
          { start: '10:00', end: '10:00' },
          null,
          { start: 9, end: 17 },
          { start: '', end: '' },
          { start: '11:00', end: '12:00' },
        ],
        tuesday: 'junk',
      },
      [{ start: 660, end: 720 }],
    ],
    ['no schedule', null, []],
  ])('%s', (_name, schedule, expected) => {
    expect(toWeekIntervals(schedule as WeeklySchedule)).toEqual(expected);
  });

  it.each([
    ['00:00', 0],
    ['24:00', 1440],
    ['17:45', 1065],
    ['24:01', undefined],
    ['-1:00', undefined],
    [' 08:00 ', 480],
  ])('the time text %j is minute %j of the day', (text, minutes) => {
    expect(parseTimeOfDay(text)).toBe(minutes);
  });
});

describe('shifting into the viewer week', () => {
  // Shift = viewer offset - row offset; the row is UTC, the viewer at a fixed offset.
  it.each<[string, string, WeekInterval, WeekInterval[]]>([
    [
      'wholly before the week',
      'Etc/GMT+2',
      { start: 0, end: 60 },
      [{ start: W - 120, end: W - 60 }],
    ],
    [
      'ending exactly at the week start',
      'Etc/GMT+2',
      { start: 0, end: 120 },
      [{ start: W - 120, end: W }],
    ],
    [
      'straddling the week start',
      'Etc/GMT+2',
      { start: 0, end: 480 },
      [
        { start: W - 120, end: W },
        { start: 0, end: 360 },
      ],
    ],
    ['wholly after the week', 'Etc/GMT-2', { start: W - 60, end: W }, [{ start: 60, end: 120 }]],
    [
      'starting exactly at the week end',
      'Etc/GMT-2',
      { start: W - 120, end: W },
      [{ start: 0, end: 120 }],
    ],
    [
      'straddling the week end',
      'Etc/GMT-1',
      { start: W - 120, end: W },
      [
        { start: W - 60, end: W },
        { start: 0, end: 60 },
      ],
    ],
    ['inside the week', 'Etc/GMT-2', { start: 540, end: 1020 }, [{ start: 660, end: 1140 }]],
  ])('%s', (_name, viewerZone, interval, expected) => {
    expect(shiftToViewerWeek([interval], 'UTC', viewerZone, july)).toEqual(expected);
  });

  it('keeps the input order, wrapped pieces in place', () => {
    const shifted = shiftToViewerWeek(
      [
        { start: 0, end: 480 },
        { start: 600, end: 660 },
      ],
      'UTC',
      'Etc/GMT+2',
      july,
    );
    expect(shifted).toEqual([
      { start: W - 120, end: W },
      { start: 0, end: 360 },
      { start: 480, end: 540 },
    ]);
  });

  it('gives nothing when a zone cannot be resolved', () => {
    expect(shiftToViewerWeek([{ start: 0, end: 480 }], 'Unknown', 'UTC', july)).toEqual([]);
    expect(shiftToViewerWeek([{ start: 0, end: 480 }], 'UTC', 'Mars/Olympus', july)).toEqual([]);
  });
});

describe('one viewer day', () => {
  const sundayOnly: WeeklySchedule = { sunday: [{ start: '09:00', end: '17:00' }] };
  const lateShift: WeeklySchedule = { monday: [{ start: '20:00', end: '24:00' }] };
  const nightShift: WeeklySchedule = Object.fromEntries(
    ['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => [
      d,
      [{ start: '22:00', end: '06:00' }],
    ]),
  );

  it.each<[string, WeeklySchedule | null, string, string, number, number[][]]>([
    [
      '+540 row seen from -240, Monday: early and late blocks',
      null,
      'Etc/GMT-9',
      'Etc/GMT+4',
      MON,
      [
        [0, 240],
        [1200, 1440],
      ],
    ],
    [
      '+540 row seen from -240, Sunday: Monday work only',
      null,
      'Etc/GMT-9',
      'Etc/GMT+4',
      SUN,
      [[1200, 1440]],
    ],
    ['+540 row seen from -240, Saturday: none', null, 'Etc/GMT-9', 'Etc/GMT+4', SAT, []],
    [
      'Sunday-only schedule of a -420 row seen from +780 lands on Monday',
      sundayOnly,
      'Etc/GMT+7',
      'Etc/GMT-13',
      MON,
      [[300, 780]],
    ],
    [
      'Sunday-only schedule of a -420 row seen from +780 leaves Sunday empty',
      sundayOnly,
      'Etc/GMT+7',
      'Etc/GMT-13',
      SUN,
      [],
    ],
    ['same zone, Wednesday', null, 'Europe/Berlin', 'Europe/Berlin', WED, [[540, 1020]]],
    ['same zone, Saturday', null, 'Europe/Berlin', 'Europe/Berlin', SAT, []],
    ['+345 row seen from UTC, Monday', null, 'Asia/Kathmandu', 'UTC', MON, [[195, 675]]],
    ['+330 row seen from UTC, Friday', null, 'Asia/Kolkata', 'UTC', 4, [[210, 690]]],
    [
      'Lord Howe +630 in July seen from UTC, Monday',
      null,
      'Australia/Lord_Howe',
      'UTC',
      MON,
      [
        [0, 390],
        [1350, 1440],
      ],
    ],
    ['a night shift written 22:00-06:00 shows nowhere', nightShift, 'UTC', 'UTC', WED, []],
    ['a block ending at 24:00 ends the day', lateShift, 'UTC', 'UTC', MON, [[1200, 1440]]],
    ['a block ending at 24:00 only touches the next day', lateShift, 'UTC', 'UTC', 1, []],
  ])('%s', (_name, schedule, rowZone, viewerZone, day, expected) => {
    expect(dayBlocks(schedule, rowZone, viewerZone, day)).toEqual(expected);
  });

  it('carries percentages of the day, 24:00 reaching exactly 100', () => {
    const [early, late] = rowDayBlocks({
      rowZone: 'Etc/GMT-9',
      viewerZone: 'Etc/GMT+4',
      dayIndex: MON,
      moment: july,
    })!;
    expect(early).toEqual({ start: 0, end: 240, startPercent: 0, endPercent: (240 / 1440) * 100 });
    expect(late.startPercent).toBeCloseTo(83.3333, 4);
    expect(late.endPercent).toBe(100);
    const [wednesday] = rowDayBlocks({
      rowZone: 'UTC',
      viewerZone: 'UTC',
      dayIndex: WED,
      moment: july,
    })!;
    expect([wednesday.startPercent, wednesday.endPercent]).toEqual([37.5, (1020 / 1440) * 100]);
  });

  it('uses the offsets of the moment, so the blocks move with daylight saving', () => {
    expect(dayBlocks(null, 'Europe/Berlin', 'UTC', MON, at('2026-01-12T12:00:00Z'))).toEqual([
      [480, 960],
    ]);
    expect(dayBlocks(null, 'Europe/Berlin', 'UTC', MON, july)).toEqual([[420, 900]]);
  });

  it('does not merge adjacent intervals and drops intervals touching only the edge', () => {
    const blocks = sliceViewerDay(
      [
        { start: 1000, end: 1440 },
        { start: 1440, end: 1500 },
        { start: 1500, end: 1600 },
        { start: 2880, end: 2900 },
      ],
      1,
    ).map((b) => [b.start, b.end]);
    expect(blocks).toEqual([
      [0, 60],
      [60, 160],
    ]);
  });

  it.each([[-1], [7], [1.5], [Number.NaN]])('the day index %j gives no blocks', (day) => {
    expect(sliceViewerDay([{ start: 0, end: W }], day)).toEqual([]);
  });

  it('a row whose zone cannot be resolved has no chart at all', () => {
    expect(
      rowDayBlocks({ rowZone: 'Unknown', viewerZone: 'UTC', dayIndex: MON, moment: july }),
    ).toBeUndefined();
    expect(
      rowDayBlocks({ rowZone: 'UTC', viewerZone: 'Nowhere/City', dayIndex: MON, moment: july }),
    ).toBeUndefined();
  });

  it('a member row uses the member schedule, a zone row of the same zone does not', () => {
    const userWorkingHours = [
      { workspace_user: 3, working_hours: { monday: [{ start: '06:00', end: '08:00' }] } },
    ];
    const common = {
      rowZone: 'UTC',
      viewerZone: 'UTC',
      dayIndex: MON,
      moment: july,
      userWorkingHours,
    };
    expect(rowDayBlocks({ ...common, userId: 3 })?.map((b) => [b.start, b.end])).toEqual([
      [360, 480],
    ]);
    expect(rowDayBlocks(common)?.map((b) => [b.start, b.end])).toEqual([[540, 1020]]);
  });
});

describe('minute of the viewer day', () => {
  it.each([
    ['2026-07-13T00:00:00Z', 'UTC', 0, 0],
    ['2026-07-13T12:00:00Z', 'UTC', 720, 50],
    ['2026-07-13T18:45:59Z', 'UTC', 1125, 78.125],
    ['2026-07-13T23:59:00Z', 'UTC', 1439, (1439 / 1440) * 100],
    ['2026-07-13T00:00:00Z', 'Asia/Kathmandu', 345, (345 / 1440) * 100],
    ['2026-07-13T00:00:00Z', 'Australia/Lord_Howe', 630, 43.75],
  ])('%s in %s is minute %i (%f %%)', (iso, zone, minutes, percent) => {
    expect(minuteOfDay(at(iso), zone)).toBe(minutes);
    expect(percentOfDay(minuteOfDay(at(iso), zone)!)).toBe(percent);
  });

  it('is unknown for a zone that cannot be resolved', () => {
    expect(minuteOfDay(july, 'Unknown')).toBeUndefined();
  });
});
