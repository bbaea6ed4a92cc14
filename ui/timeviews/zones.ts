/**
 * Zoned moments: how one instant reads on the wall clock of an IANA time zone.
 *
 * Every function here is pure and never throws: a zone text the time-zone database does not
 * know, the placeholder "Unknown", an empty text or an unreadable moment resolve to `undefined`.
 */
import { Temporal } from 'temporal-polyfill';

/** The zone text of a user record whose zone is missing or empty. It is never resolved. */
export const UNKNOWN_ZONE = 'Unknown';

/**
 * An instant. Epoch milliseconds, a `Date`, or a Temporal instant / zoned date-time
 * (anything with `epochMilliseconds`).
 */
export type Moment =
  | number
  | Date
  | Temporal.Instant
  | Temporal.ZonedDateTime
  | { readonly epochMilliseconds: number };

/** A calendar date; `month` is 1–12. `Temporal.PlainDate` and `ZonedMoment` both fit. */
export interface CalendarDate {
  readonly year: number;
  readonly month: number;
  readonly day: number;
}

/** One instant seen on the wall clock of one zone. */
export interface ZonedMoment extends CalendarDate {
  /** The zone text this moment was resolved in, as given by the caller. */
  readonly zone: string;
  readonly epochMs: number;
  readonly hour: number;
  readonly minute: number;
  readonly second: number;
  /** Weekday, Monday 0 … Sunday 6. */
  readonly dayIndex: number;
  /** Minutes the zone's wall clock is ahead of UTC at this instant (east positive). */
  readonly offsetMinutes: number;
  /** The zoned date key, YYYY-MM-DD. */
  readonly dateKey: string;
}

/** Full English weekday names, Monday first (index = `ZonedMoment.dayIndex`). */
export const WEEKDAY_NAMES = [
  'Monday',
  'Tuesday',
  'Wednesday',
  'Thursday',
  'Friday',
  'Saturday',
  'Sunday',
] as const;

// Zone text → canonical zone id, or null when the database rejects it. Bounded so that a
// stream of junk zone texts cannot grow it without limit.
const MAX_ZONE_ENTRIES = 4096;
const zoneIds = new Map<string, string | null>();
// Zone text → the last moment resolved in it. Every row of one tick asks about the same
// instant, so one entry per zone is enough; entries are frozen and safe to share.
const lastMoments = new Map<string, ZonedMoment>();

/**
 * Offsets found equal at both ends of an interval this short are taken to hold all through
 * it: no zone changes its offset and changes it back within two hours. (The time-zone
 * library assumes more: at most one change between its samples, days apart.)
 */
export const STEADY_OFFSET_MS = 2 * 60 * 60 * 1000;
// How far ahead a span is extended: half the steady interval, so that a span reaching past
// the last instant asked still ends within STEADY_OFFSET_MS of its start.
const LOOK_AHEAD_MS = STEADY_OFFSET_MS / 2;

/** The offset of a zone holds at every instant from `from` to `to` (epoch ms, inclusive). */
interface OffsetSpan {
  from: number;
  to: number;
  offsetNs: number;
}
// Zone text → the span of the last offset looked up. A live view asks every ten seconds about
// a slightly later instant: one look an hour ahead answers the next hour of ticks without
// asking the library again.
const offsetSpans = new Map<string, OffsetSpan>();

/** Milliseconds since the epoch of a moment, or NaN when it is not a readable moment. */
export function epochMsOf(moment: Moment | null | undefined): number {
  if (typeof moment === 'number') return Number.isFinite(moment) ? Math.floor(moment) : Number.NaN;
  if (moment instanceof Date) return moment.getTime();
  if (moment !== null && typeof moment === 'object') {
    const ms = (moment as { epochMilliseconds?: unknown }).epochMilliseconds;
    if (typeof ms === 'number' && Number.isFinite(ms)) return Math.floor(ms);
  }
  return Number.NaN;
}

/**
 * The zone id of a zone text, or `undefined` when it is empty, "Unknown", not a text, or not
 * an IANA zone name as the time-zone database spells it. Results are cached per zone text.
 */
export function resolveZone(zone: unknown): string | undefined {
  if (typeof zone !== 'string' || zone === '' || zone === UNKNOWN_ZONE) return undefined;
  const known = zoneIds.get(zone);
  if (known !== undefined) return known ?? undefined;
  let id: string | null;
  try {
    id = Temporal.Instant.fromEpochMilliseconds(0).toZonedDateTimeISO(zone).timeZoneId;
  } catch {
    id = null;
  }
  // Only an IANA name, spelt exactly: Temporal also takes offsets ("+05:30"), ISO date-times
  // carrying a zone, and names in any letter case.
  if (id !== zone || /^[+\-\u2212]/.test(zone)) id = null;
  if (zoneIds.size >= MAX_ZONE_ENTRIES) zoneIds.clear();
  zoneIds.set(zone, id);
  return id ?? undefined;
}

/** Whether a zone text resolves in the time-zone database. */
export function isResolvableZone(zone: unknown): boolean {
  return resolveZone(zone) !== undefined;
}

/** The moment as a Temporal zoned date-time in `zone`, or `undefined`. */
export function toZonedDateTime(moment: Moment, zone: string): Temporal.ZonedDateTime | undefined {
  const ms = epochMsOf(moment);
  const id = resolveZone(zone);
  if (id === undefined || Number.isNaN(ms)) return undefined;
  try {
    return Temporal.Instant.fromEpochMilliseconds(ms).toZonedDateTimeISO(id);
  } catch {
    return undefined; // outside the representable range
  }
}

/** The wall-clock reading of `moment` in `zone`, or `undefined` when either cannot be resolved. */
export function zonedMoment(moment: Moment, zone: string): ZonedMoment | undefined {
  const ms = epochMsOf(moment);
  if (Number.isNaN(ms)) return undefined;
  const cached = lastMoments.get(zone);
  if (cached !== undefined && cached.epochMs === ms) return cached;
  const offsetNs = offsetNsAt(ms, zone);
  if (offsetNs === undefined) return undefined;
  // The wall-clock fields follow from the offset by plain arithmetic (each field getter of a
  // zoned date-time would redo the zone conversion).
  const wall = new Date(ms + offsetNs / 1e6);
  if (Number.isNaN(wall.getTime())) return undefined; // at the very end of the representable range
  const date = {
    year: wall.getUTCFullYear(),
    month: wall.getUTCMonth() + 1,
    day: wall.getUTCDate(),
  };
  const result: ZonedMoment = Object.freeze({
    zone,
    epochMs: ms,
    ...date,
    hour: wall.getUTCHours(),
    minute: wall.getUTCMinutes(),
    second: wall.getUTCSeconds(),
    dayIndex: (wall.getUTCDay() + 6) % 7,
    offsetMinutes: offsetNs / 60e9,
    dateKey: dateKeyOf(date),
  });
  if (lastMoments.size >= MAX_ZONE_ENTRIES) lastMoments.clear();
  lastMoments.set(zone, result);
  return result;
}

/** The offset of `zone` at `ms` as the time-zone library gives it, or `undefined`. */
function libraryOffsetNs(ms: number, zone: string): number | undefined {
  return toZonedDateTime(ms, zone)?.offsetNanoseconds;
}

/**
 * The offset of `zone` at `ms` in nanoseconds, or `undefined` when either cannot be resolved.
 * Answered from the zone's last span when `ms` lies in it; an instant shortly after the span
 * extends it by one look ahead when the offset there is still the same.
 */
function offsetNsAt(ms: number, zone: string): number | undefined {
  const span = offsetSpans.get(zone);
  if (span !== undefined && span.from <= ms && ms <= span.to) return span.offsetNs;
  if (span !== undefined && ms > span.to && ms - span.to < LOOK_AHEAD_MS) {
    const ahead = ms + LOOK_AHEAD_MS;
    if (libraryOffsetNs(ahead, zone) === span.offsetNs) {
      // Equal at span.to and at `ahead`, less than STEADY_OFFSET_MS apart: steady in between.
      offsetSpans.set(zone, { from: span.to, to: ahead, offsetNs: span.offsetNs });
      return span.offsetNs;
    }
  }
  const offsetNs = libraryOffsetNs(ms, zone);
  if (offsetNs === undefined) return undefined;
  if (offsetSpans.size >= MAX_ZONE_ENTRIES) offsetSpans.clear();
  offsetSpans.set(zone, { from: ms, to: ms, offsetNs });
  return offsetNs;
}

/**
 * The zone's UTC offset in nanoseconds at `moment` (east positive), or `undefined`. Costs no
 * more than a lookup while successive moments stay within an hour of one another.
 */
export function offsetNanosecondsAt(moment: Moment, zone: string): number | undefined {
  const ms = epochMsOf(moment);
  return Number.isNaN(ms) ? undefined : offsetNsAt(ms, zone);
}

/** The zone's UTC offset in minutes at `moment` (east positive), or `undefined`. */
export function offsetMinutesAt(moment: Moment, zone: string): number | undefined {
  return zonedMoment(moment, zone)?.offsetMinutes;
}

/** The weekday of `moment` in `zone`, Monday 0 … Sunday 6, or `undefined`. */
export function dayIndexIn(moment: Moment, zone: string): number | undefined {
  return zonedMoment(moment, zone)?.dayIndex;
}

/** The full English weekday name for a Monday-first index, or '' outside 0–6. */
export function weekdayName(dayIndex: number): string {
  return WEEKDAY_NAMES[dayIndex] ?? '';
}

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** The date key YYYY-MM-DD of a calendar date (a zoned moment's own wall-clock date). */
export function dateKeyOf(date: CalendarDate): string {
  const y = date.year;
  const year = y >= 0 && y < 10000 ? String(y).padStart(4, '0') : String(y);
  return `${year}-${pad2(date.month)}-${pad2(date.day)}`;
}

/**
 * The date key of `moment` on the wall clock of `zone`: the zoned date key for a row zone,
 * the device date key when `zone` is the device's zone. `undefined` when unresolvable.
 */
export function dateKeyIn(moment: Moment, zone: string): string | undefined {
  return zonedMoment(moment, zone)?.dateKey;
}

/** The zone shown as a label: the whole id with every "_" replaced by a space. */
export function zoneLabel(zone: string): string {
  return zone.replaceAll('_', ' ');
}
