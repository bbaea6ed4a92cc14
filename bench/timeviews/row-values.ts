/**
 * Row values of the team-time list for one live tick: 1,000 members in 100 zones, each with
 * its local time text, relative time, DST and holiday tags, working-hours blocks on the viewer's
 * day and the marker position.
 *
 * Compared with a baseline that computes the same values in the same run, but resolves every
 * row's zoned moments afresh through Temporal instead of through the module's per-zone cache.
 */
import { Temporal } from 'temporal-polyfill';
import {
  type DayBlock,
  type DstDataLike,
  type HolidayDataLike,
  type UserWorkingHoursLike,
  type ZoneWorkingHoursLike,
  dateKeyOf,
  dayIndexIn,
  dstOnDay,
  findWorkingHours,
  formatTime12,
  holidayOnDay,
  hourDiffText,
  minuteOfDay,
  percentOfDay,
  relativeTime,
  rowDayBlocks,
  sliceViewerDay,
  toWeekIntervals,
  MINUTES_PER_WEEK,
  weekdayName,
  zonedMoment,
} from '../../ui/timeviews';

const MEMBERS = 1000;
const ZONES = 100;
const WARMUP_TICKS = 30;
const MEASURED_TICKS = 101;
const TICK_MS = 10_000;

interface Member {
  id: number;
  timezone: string;
  country: string;
}

// ---- fixture ----------------------------------------------------------------------------

const allZones = Intl.supportedValuesOf('timeZone');
const must = [
  'Asia/Kolkata',
  'Asia/Kathmandu',
  'Australia/Lord_Howe',
  'Europe/Berlin',
  'America/New_York',
];
const zones = [...must];
for (let i = 0; zones.length < ZONES; i += Math.floor(allZones.length / ZONES)) {
  const zone = allZones[i % allZones.length];
  if (!zones.includes(zone)) zones.push(zone);
}
const countries = Array.from({ length: 25 }, (_, i) => `Country ${i}`);
const members: Member[] = Array.from({ length: MEMBERS }, (_, i) => ({
  id: i + 1,
  timezone: zones[i % ZONES],
  country: countries[(i * 7) % countries.length],
}));

const viewerZone = 'Europe/Berlin';
const start = Temporal.Instant.from('2026-03-27T21:00:00Z').epochMilliseconds;

const dstData: DstDataLike = {
  timezone_transitions: Object.fromEntries(
    zones.map((zone, i) => [
      zone,
      [
        { date: '2026-03-08', hourChange: 1 },
        { date: `2026-03-${String(20 + (i % 10)).padStart(2, '0')}`, hourChange: 1 },
        { date: '2026-10-25', hourChange: -1 },
        { transition_time: '2026-11-01T06:00:00Z', hourChange: -1 },
      ],
    ]),
  ),
};
const holidayData: HolidayDataLike = {
  holidays: countries.flatMap((country, c) =>
    Array.from({ length: 12 }, (_, k) => ({
      country,
      name: `Holiday ${k}`,
      date: `2026-${String(k + 1).padStart(2, '0')}-${String(((c + k) % 28) + 1).padStart(2, '0')}`,
    })),
  ),
};
const userWorkingHours: UserWorkingHoursLike[] = members
  .filter((m) => m.id % 3 === 0)
  .map((m) => ({
    workspace_user: m.id,
    working_hours: {
      monday: [
        { start: '08:00', end: '12:00' },
        { start: '13:00', end: '17:30' },
      ],
      saturday: [{ start: '10:00', end: '14:00' }],
    },
  }));
const timezoneWorkingHours: ZoneWorkingHoursLike[] = zones
  .filter((_, i) => i % 4 === 0)
  .map((timezone) => ({
    timezone,
    working_hours: {
      sunday: [{ start: '09:00', end: '17:00' }],
      monday: [{ start: '07:00', end: '15:00' }],
    },
  }));

// Per data load, not per tick: the distinct countries of the members of each zone.
const zoneCountries = new Map<string, string[]>();
for (const m of members) {
  const list = zoneCountries.get(m.timezone) ?? [];
  if (!list.includes(m.country)) list.push(m.country);
  zoneCountries.set(m.timezone, list);
}

// ---- one tick --------------------------------------------------------------------------

interface RowValues {
  time: string;
  weekday: string;
  relative: string;
  dst: string;
  holiday: string;
  blocks: DayBlock[] | undefined;
  marker: number | undefined;
}

function holidayTag(
  m: Member,
  day: { dateKey: string } | { year: number; month: number; day: number },
): string {
  for (const country of [m.country, ...(zoneCountries.get(m.timezone) ?? [])]) {
    const h = holidayOnDay(day, country, holidayData);
    if (h.hasHoliday && h.name !== '') return `${country}: ${h.name}`;
  }
  return '';
}

function tickWithModule(now: number, selectedDate: number): RowValues[] {
  const dayIndex = dayIndexIn(selectedDate, viewerZone)!;
  const markerMinutes = minuteOfDay(now, viewerZone);
  const marker = markerMinutes === undefined ? undefined : percentOfDay(markerMinutes);
  return members.map((m) => {
    const zm = zonedMoment(now, m.timezone)!;
    const rel = relativeTime(m.timezone, now, viewerZone);
    const dst = dstOnDay(zm, m.timezone, dstData);
    return {
      time: formatTime12(zm),
      weekday: weekdayName(zm.dayIndex),
      relative: rel.dayDiff ? `${rel.dayDiff} ${rel.hourDiff}` : rel.hourDiff,
      dst: dst.hasDst ? `DST ${dst.offset}` : '',
      holiday: holidayTag(m, zm),
      blocks: rowDayBlocks({
        userId: m.id,
        rowZone: m.timezone,
        userWorkingHours,
        timezoneWorkingHours,
        viewerZone,
        dayIndex,
        moment: now,
      }),
      marker,
    };
  });
}

// Baseline: the same values, every zoned moment built afresh through Temporal per row.
function tickFresh(now: number, selectedDate: number): RowValues[] {
  const instant = () => Temporal.Instant.fromEpochMilliseconds(now);
  const dayIndex =
    Temporal.Instant.fromEpochMilliseconds(selectedDate).toZonedDateTimeISO(viewerZone).dayOfWeek -
    1;
  const v0 = instant().toZonedDateTimeISO(viewerZone);
  const marker = percentOfDay(v0.hour * 60 + v0.minute);
  return members.map((m) => {
    const row = instant().toZonedDateTimeISO(m.timezone);
    const viewer = instant().toZonedDateTimeISO(viewerZone);
    const rowKey = dateKeyOf(row);
    const hours = Math.round((row.offsetNanoseconds - viewer.offsetNanoseconds) / 3.6e12) + 0;
    const relative =
      m.timezone === viewerZone
        ? 'same time'
        : `${rowKey !== dateKeyOf(viewer) ? `${weekdayName(row.dayOfWeek - 1)} ` : ''}${hourDiffText(hours)}`;
    const dst = dstOnDay({ dateKey: rowKey }, m.timezone, dstData);
    const schedule = findWorkingHours(m.id, m.timezone, userWorkingHours, timezoneWorkingHours);
    const shift = (viewer.offsetNanoseconds - row.offsetNanoseconds) / 6e10;
    const week = toWeekIntervals(schedule).flatMap(({ start, end }) => {
      const a = start + shift;
      const b = end + shift;
      const W = MINUTES_PER_WEEK;
      if (a < 0 && b <= 0) return [{ start: W + a, end: W + b }];
      if (a < 0)
        return [
          { start: W + a, end: W },
          { start: 0, end: b },
        ];
      if (a >= W) return [{ start: a - W, end: b - W }];
      if (b > W)
        return [
          { start: a, end: W },
          { start: 0, end: b - W },
        ];
      return [{ start: a, end: b }];
    });
    return {
      time: formatTime12(row),
      weekday: weekdayName(row.dayOfWeek - 1),
      relative,
      dst: dst.hasDst ? `DST ${dst.offset}` : '',
      holiday: holidayTag(m, { dateKey: rowKey }),
      blocks: sliceViewerDay(week, dayIndex),
      marker,
    };
  });
}

// ---- measurement -----------------------------------------------------------------------

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

function run(): void {
  const selectedDate = start;
  // Both variants must agree before their speed means anything.
  const a = JSON.stringify(tickWithModule(start, selectedDate));
  const b = JSON.stringify(tickFresh(start, selectedDate));
  if (a !== b) throw new Error('the module and the baseline disagree on the row values');

  const moduleTimes: number[] = [];
  const freshTimes: number[] = [];
  let sink = 0;
  for (let tick = 0; tick < WARMUP_TICKS + MEASURED_TICKS; tick++) {
    const now = start + tick * TICK_MS;
    // Alternate the order so that neither variant always runs on a warmer machine.
    const order = tick % 2 === 0 ? [0, 1] : [1, 0];
    for (const which of order) {
      const t0 = performance.now();
      sink += (which === 0 ? tickWithModule(now, selectedDate) : tickFresh(now, selectedDate))
        .length;
      const dt = performance.now() - t0;
      if (tick >= WARMUP_TICKS) (which === 0 ? moduleTimes : freshTimes).push(dt);
    }
  }
  const mod = median(moduleTimes);
  const fresh = median(freshTimes);
  const result = {
    bench: 'timeviews.row-values',
    members: MEMBERS,
    zones: ZONES,
    ticks: MEASURED_TICKS,
    median_ms_per_tick: Number(mod.toFixed(3)),
    baseline_median_ms_per_tick: Number(fresh.toFixed(3)),
    ratio_to_baseline: Number((mod / fresh).toFixed(3)),
    rows: sink / (2 * (WARMUP_TICKS + MEASURED_TICKS)),
  };
  console.log(
    `timeviews row values: ${MEMBERS} members in ${ZONES} zones, median of ${MEASURED_TICKS} ticks\n` +
      `  module:   ${mod.toFixed(2)} ms per tick\n` +
      `  baseline: ${fresh.toFixed(2)} ms per tick (fresh Temporal moments per row)\n` +
      `  ratio:    ${(mod / fresh).toFixed(3)} (module / baseline)`,
  );
  console.log(JSON.stringify(result));
}

run();
