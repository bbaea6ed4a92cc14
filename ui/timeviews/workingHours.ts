import {
  DAY_NAMES,
  type UserId,
  type UserWorkingHoursLike,
  type WeeklySchedule,
  type WorkingInterval,
  type ZoneWorkingHoursLike,
} from './records';
import { type Moment, zonedMoment } from './zones';

export const MINUTES_PER_DAY = 1440;
export const MINUTES_PER_WEEK = 10080;

/** An interval in minutes from Monday 00:00 of a week. */
export interface WeekInterval {
  start: number;
  end: number;
}

/** One piece of working time on one viewer day, in minutes (0–1440) and percent of the day. */
export interface DayBlock {
  start: number;
  end: number;
  startPercent: number;
  endPercent: number;
}

const nineToFive: readonly WorkingInterval[] = Object.freeze([
  Object.freeze({ start: '09:00', end: '17:00' }),
]);
const noWork: readonly WorkingInterval[] = Object.freeze([]);

/** The schedule used whenever no schedule is found: Monday to Friday 09:00–17:00. */
export const DefaultWorkingHours: WeeklySchedule = Object.freeze({
  monday: nineToFive,
  tuesday: nineToFive,
  wednesday: nineToFive,
  thursday: nineToFive,
  friday: nineToFive,
  saturday: noWork,
  sunday: noWork,
});

function isPresent(schedule: unknown): schedule is WeeklySchedule {
  return schedule !== null && schedule !== undefined;
}

/**
 * The weekly schedule of a row.
 *
 * A user row (`userId` given) takes the first `userWorkingHours` entry whose `workspace_user`
 * is strictly equal to the id (42 never matches "42") when its `working_hours` is present;
 * otherwise, and for zone rows, the first `timezoneWorkingHours` entry for exactly `rowZone`
 * with a present `working_hours`; otherwise the default schedule.
 */
export function findWorkingHours(
  userId: UserId | null | undefined,
  rowZone: string,
  userWorkingHours: readonly UserWorkingHoursLike[] | null | undefined,
  timezoneWorkingHours: readonly ZoneWorkingHoursLike[] | null | undefined,
): WeeklySchedule {
  if (userId !== null && userId !== undefined && Array.isArray(userWorkingHours)) {
    const entry = userWorkingHours.find((e) => e != null && e.workspace_user === userId);
    if (entry !== undefined && isPresent(entry.working_hours)) return entry.working_hours;
  }
  if (Array.isArray(timezoneWorkingHours)) {
    const entry = timezoneWorkingHours.find((e) => e != null && e.timezone === rowZone);
    if (entry !== undefined && isPresent(entry.working_hours)) return entry.working_hours;
  }
  return DefaultWorkingHours;
}

const timeText = /^(\d{1,2}):(\d{2})(?::\d{2})?$/;
// Schedules repeat a handful of time texts for every row on every tick; remember their
// readings (bounded, since the texts come from the network).
const parsedTimes = new Map<string, number | undefined>();

function readTimeOfDay(text: string): number | undefined {
  const match = timeText.exec(text.trim());
  if (match === null) return undefined;
  const hours = Number(match[1]);
  const minutes = Number(match[2]);
  if (minutes > 59 || hours > 24 || (hours === 24 && minutes !== 0)) return undefined;
  return hours * 60 + minutes;
}

/**
 * Minutes of day of an "HH:MM" text (seconds, if written, are ignored), or `undefined`
 * when it does not read as a time of day from 00:00 to 24:00.
 */
export function parseTimeOfDay(text: unknown): number | undefined {
  if (typeof text !== 'string') return undefined;
  if (parsedTimes.has(text)) return parsedTimes.get(text);
  const minutes = readTimeOfDay(text);
  if (parsedTimes.size >= 1024) parsedTimes.clear();
  parsedTimes.set(text, minutes);
  return minutes;
}

/**
 * The schedule's intervals in week minutes, Monday to Sunday and in list order. Intervals
 * with an unreadable time, or whose end is not later than their start (a night shift written
 * 22:00–06:00), are left out: they never show as working time.
 */
export function toWeekIntervals(schedule: WeeklySchedule | null | undefined): WeekInterval[] {
  const out: WeekInterval[] = [];
  if (schedule === null || typeof schedule !== 'object') return out;
  for (let d = 0; d < DAY_NAMES.length; d++) {
    const day = schedule[DAY_NAMES[d]];
    if (!Array.isArray(day)) continue;
    const base = d * MINUTES_PER_DAY;
    for (const interval of day as readonly unknown[]) {
      if (interval === null || typeof interval !== 'object') continue;
      const start = parseTimeOfDay((interval as WorkingInterval).start);
      const end = parseTimeOfDay((interval as WorkingInterval).end);
      if (start === undefined || end === undefined || end <= start) continue;
      out.push({ start: base + start, end: base + end });
    }
  }
  return out;
}

/**
 * Carries week intervals written in `rowZone` onto the viewer's week. Both offsets are taken
 * at `moment` and the one shift applies to the whole week; intervals pushed past either end
 * wrap around (Sunday evening ↔ Monday morning), so every result lies within 0–10080.
 * Returns nothing when either zone cannot be resolved.
 */
export function shiftToViewerWeek(
  intervals: readonly WeekInterval[],
  rowZone: string,
  viewerZone: string,
  moment: Moment,
): WeekInterval[] {
  const row = zonedMoment(moment, rowZone);
  const viewer = zonedMoment(moment, viewerZone);
  if (row === undefined || viewer === undefined) return [];
  const shift = viewer.offsetMinutes - row.offsetMinutes;
  const W = MINUTES_PER_WEEK;
  const out: WeekInterval[] = [];
  for (const { start, end } of intervals) {
    const a = start + shift;
    const b = end + shift;
    if (a < 0 && b <= 0) {
      out.push({ start: W + a, end: W + b });
    } else if (a < 0) {
      out.push({ start: W + a, end: W }, { start: 0, end: b });
    } else if (a >= W) {
      out.push({ start: a - W, end: b - W });
    } else if (b > W) {
      out.push({ start: a, end: W }, { start: 0, end: b - W });
    } else {
      out.push({ start: a, end: b });
    }
  }
  return out;
}

/** A position in minutes of the day as a percentage of the day (not rounded). */
export function percentOfDay(minutes: number): number {
  return (minutes / MINUTES_PER_DAY) * 100;
}

/**
 * The day blocks of one viewer day (Monday 0 … Sunday 6): intervals overlapping the day with
 * positive length, clipped to it, in input order and not merged. An interval that only
 * touches the day's edge gives nothing.
 */
export function sliceViewerDay(intervals: readonly WeekInterval[], dayIndex: number): DayBlock[] {
  if (!Number.isInteger(dayIndex) || dayIndex < 0 || dayIndex > 6) return [];
  const d0 = dayIndex * MINUTES_PER_DAY;
  const d1 = d0 + MINUTES_PER_DAY;
  const out: DayBlock[] = [];
  for (const { start: s, end: e } of intervals) {
    if (!(e > d0 && s < d1 && e > s)) continue;
    const start = Math.max(s, d0) - d0;
    const end = Math.min(e, d1) - d0;
    out.push({ start, end, startPercent: percentOfDay(start), endPercent: percentOfDay(end) });
  }
  return out;
}

/** Minutes since the viewer's local midnight at `moment` (0–1439), or `undefined`. */
export function minuteOfDay(moment: Moment, viewerZone: string): number | undefined {
  const zm = zonedMoment(moment, viewerZone);
  return zm === undefined ? undefined : zm.hour * 60 + zm.minute;
}

export interface RowBlocksInput {
  /** The member's id for a member row; none for a zone row. */
  userId?: UserId | null;
  rowZone: string;
  userWorkingHours?: readonly UserWorkingHoursLike[] | null;
  timezoneWorkingHours?: readonly ZoneWorkingHoursLike[] | null;
  viewerZone: string;
  /** The viewer day to show, Monday 0 … Sunday 6 (the selected date's weekday in the viewer's zone). */
  dayIndex: number;
  /** The moment whose offsets carry the schedule over (the effective moment). */
  moment: Moment;
}

/**
 * A row's working-hours blocks on one viewer day: its schedule carried onto the viewer's
 * clock and cut to the day. `undefined` when the row or viewer zone cannot be resolved
 * (the chart is then not drawn), an empty list when there is no working time that day.
 */
export function rowDayBlocks(input: RowBlocksInput): DayBlock[] | undefined {
  if (zonedMoment(input.moment, input.rowZone) === undefined) return undefined;
  if (zonedMoment(input.moment, input.viewerZone) === undefined) return undefined;
  const schedule = findWorkingHours(
    input.userId,
    input.rowZone,
    input.userWorkingHours,
    input.timezoneWorkingHours,
  );
  const week = shiftToViewerWeek(
    toWeekIntervals(schedule),
    input.rowZone,
    input.viewerZone,
    input.moment,
  );
  return sliceViewerDay(week, input.dayIndex);
}
