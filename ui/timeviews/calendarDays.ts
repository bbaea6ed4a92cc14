/**
 * Calendar-day arithmetic for the list tabs (holidays, DST, anniversaries, birthdays).
 *
 * These work on calendar dates, never on instants: the number of days between two dates does
 * not depend on daylight-saving changes in between, and a date text is read as written, not
 * as midnight UTC. Nothing here throws; unreadable input gives `undefined`.
 */
import { Temporal } from 'temporal-polyfill';
import {
  type CalendarDate,
  type Moment,
  WEEKDAY_NAMES,
  epochMsOf,
  resolveZone,
  zonedMoment,
} from './zones';

const MS_PER_DAY = 86_400_000;

const dateText = /^(\d{4})-(\d{2})-(\d{2})$/;

/** Days since 1970-01-01 of a calendar date; months and days out of range roll over (2025-02-29 is 2025-03-01). */
function epochDay(year: number, month: number, day: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month - 1, day); // unlike Date.UTC, keeps years 0–99 as they are
  return Math.round(d.getTime() / MS_PER_DAY);
}

function fromEpochDay(days: number): CalendarDate {
  const d = new Date(days * MS_PER_DAY);
  return { year: d.getUTCFullYear(), month: d.getUTCMonth() + 1, day: d.getUTCDate() };
}

/**
 * The calendar date written in a "YYYY-MM-DD" text, or `undefined` when the text is not one or
 * names no real day ("2025-02-30").
 */
export function readDateText(text: unknown): CalendarDate | undefined {
  if (typeof text !== 'string') return undefined;
  const m = dateText.exec(text);
  if (!m) return undefined;
  const date = { year: Number(m[1]), month: Number(m[2]), day: Number(m[3]) };
  if (date.month < 1 || date.month > 12 || date.day < 1) return undefined;
  const back = fromEpochDay(epochDay(date.year, date.month, date.day));
  return back.month === date.month && back.day === date.day ? date : undefined;
}

/**
 * Today's calendar date on the wall clock of `zone` at `moment`. When the zone cannot be
 * resolved, the runtime's own local date is used.
 */
export function calendarDateIn(moment: Moment, zone: string): CalendarDate {
  const zoned = zonedMoment(moment, zone);
  if (zoned) return { year: zoned.year, month: zoned.month, day: zoned.day };
  const d = new Date(epochMsOf(moment));
  return { year: d.getFullYear(), month: d.getMonth() + 1, day: d.getDate() };
}

/** Calendar days from `from` to `to`: 0 on the same day, 1 for the next day, negative before. */
export function daysBetween(from: CalendarDate, to: CalendarDate): number {
  return epochDay(to.year, to.month, to.day) - epochDay(from.year, from.month, from.day);
}

/** Compares two calendar dates: negative when `a` is earlier, 0 when equal. */
export function compareDates(a: CalendarDate, b: CalendarDate): number {
  return a.year - b.year || a.month - b.month || a.day - b.day;
}

/**
 * The calendar date of a month and day in `year`; a day the month does not have rolls over
 * into the next month (29 February of a common year is 1 March).
 */
export function occurrenceIn(year: number, month: number, day: number): CalendarDate {
  return fromEpochDay(epochDay(year, month, day));
}

/** The full English weekday name of a calendar date ("Thursday"). */
export function weekdayOfDate(date: CalendarDate): string {
  const sundayFirst = new Date(epochDay(date.year, date.month, date.day) * MS_PER_DAY).getUTCDay();
  return WEEKDAY_NAMES[(sundayFirst + 6) % 7];
}

/**
 * The instant at which `date` starts in `zone` (local midnight, or the first moment of the day
 * where midnight is skipped), in epoch milliseconds. When the zone cannot be resolved, the
 * runtime's own local midnight is used.
 */
export function startOfDayMs(date: CalendarDate, zone: string): number {
  const id = resolveZone(zone);
  if (id !== undefined) {
    try {
      return Temporal.PlainDate.from(date).toZonedDateTime({ timeZone: id }).epochMilliseconds;
    } catch {
      // outside Temporal's range: fall through to the runtime's own clock
    }
  }
  const local = new Date(0);
  local.setFullYear(date.year, date.month - 1, date.day);
  local.setHours(0, 0, 0, 0);
  return local.getTime();
}
