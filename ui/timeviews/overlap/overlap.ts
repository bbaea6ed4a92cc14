/**
 * Shared working time: the spans in which every participant is inside their working hours.
 *
 * A minute counts as a participant's working time when its wall-clock time in their zone lies
 * inside one of the intervals written for that local weekday (start included, end excluded) and
 * that local date is not one of their days off. Everything is computed on instants, so the
 * viewer's clock only matters when a span is shown: spring-forward gaps, repeated autumn hours,
 * 30- and 45-minute offsets and days that cross the viewer's midnight come out exact.
 *
 * Pure: no clock, no store. Unresolvable zones give no working time.
 */
import { Temporal } from 'temporal-polyfill';
import { DAY_NAMES, type WeeklySchedule } from '../records';
import { calendarDateIn, startOfDayMs } from '../calendarDays';
import {
  type DayBlock,
  MINUTES_PER_DAY,
  minuteOfDay,
  parseTimeOfDay,
  percentOfDay,
} from '../workingHours';
import { type Moment, resolveZone } from '../zones';

const MINUTE_MS = 60_000;
const DAY_MS = MINUTES_PER_DAY * MINUTE_MS;

/** How far the search looks, either way, in days. */
export const SEARCH_DAYS = 14;

/** One person (or a zone without a person) whose working hours a shared span must fall in. */
export interface Participant {
  zone: string;
  schedule: WeeklySchedule;
  /** Local dates (YYYY-MM-DD) on which they do not work. */
  daysOff?: ReadonlySet<string>;
}

/** A span of instants in epoch milliseconds, start included, end excluded. */
export interface Span {
  start: number;
  end: number;
}

export type Direction = 'next' | 'previous';

// Minutes of day per weekday (Monday 0), intervals whose end is not after their start dropped.
function dailyIntervals(schedule: WeeklySchedule): [number, number][][] {
  return DAY_NAMES.map((name) => {
    const day = schedule?.[name];
    if (!Array.isArray(day)) return [];
    const out: [number, number][] = [];
    for (const interval of day as readonly unknown[]) {
      if (interval === null || typeof interval !== 'object') continue;
      const { start, end } = interval as { start?: unknown; end?: unknown };
      const s = parseTimeOfDay(start);
      const e = parseTimeOfDay(end);
      if (s !== undefined && e !== undefined && e > s) out.push([s, e]);
    }
    return out;
  });
}

// "YYYY-MM-DD" of a count of days since 1970-01-01 (proleptic Gregorian).
function dateKeyOfEpochDay(epochDay: number): string {
  const z = epochDay + 719468;
  const era = Math.floor(z / 146097);
  const doe = z - era * 146097;
  const yoe = Math.floor(
    (doe - Math.floor(doe / 1460) + Math.floor(doe / 36524) - Math.floor(doe / 146096)) / 365,
  );
  const doy = doe - (365 * yoe + Math.floor(yoe / 4) - Math.floor(yoe / 100));
  const mp = Math.floor((5 * doy + 2) / 153);
  const day = doy - Math.floor((153 * mp + 2) / 5) + 1;
  const month = mp < 10 ? mp + 3 : mp - 9;
  const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const pad = (n: number, w: number) => String(n).padStart(w, '0');
  return `${pad(year, 4)}-${pad(month, 2)}-${pad(day, 2)}`;
}

/** Merges overlapping and touching spans; the input need not be sorted. */
export function mergeSpans(spans: readonly Span[]): Span[] {
  const sorted = [...spans].sort((a, b) => a.start - b.start);
  const out: Span[] = [];
  for (const span of sorted) {
    const last = out[out.length - 1];
    if (last !== undefined && span.start <= last.end) last.end = Math.max(last.end, span.end);
    else out.push({ ...span });
  }
  return out;
}

/**
 * A participant's working time within [from, to), merged: a night shift written 22:00–24:00
 * and 00:00–06:00 of the next day is one span.
 */
export function workingSpans(participant: Participant, from: number, to: number): Span[] {
  const zone = resolveZone(participant.zone);
  if (zone === undefined || !(to > from)) return [];
  const days = dailyIntervals(participant.schedule);
  if (days.every((d) => d.length === 0)) return [];
  const out: Span[] = [];
  let t = from;
  // Between two offset changes the wall clock is the instant plus a fixed offset.
  while (t < to) {
    const zoned = Temporal.Instant.fromEpochMilliseconds(t).toZonedDateTimeISO(zone);
    const offset = zoned.offsetNanoseconds / 1e6;
    const transition = zoned.getTimeZoneTransition('next');
    const segmentEnd = Math.min(transition?.epochMilliseconds ?? Infinity, to);
    const localFrom = t + offset;
    const localTo = segmentEnd + offset;
    for (
      let dayStart = Math.floor(localFrom / DAY_MS) * DAY_MS;
      dayStart < localTo;
      dayStart += DAY_MS
    ) {
      const epochDay = Math.round(dayStart / DAY_MS);
      if (participant.daysOff?.has(dateKeyOfEpochDay(epochDay))) continue;
      // 1970-01-01 was a Thursday (index 3).
      const weekday = (((epochDay + 3) % 7) + 7) % 7;
      for (const [s, e] of days[weekday]) {
        const a = Math.max(dayStart + s * MINUTE_MS, localFrom);
        const b = Math.min(dayStart + e * MINUTE_MS, localTo);
        if (b > a) out.push({ start: a - offset, end: b - offset });
      }
    }
    t = segmentEnd;
  }
  return mergeSpans(out);
}

/** The common part of two sorted lists of disjoint spans. */
function intersect(a: readonly Span[], b: readonly Span[]): Span[] {
  const out: Span[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    const start = Math.max(a[i].start, b[j].start);
    const end = Math.min(a[i].end, b[j].end);
    if (end > start) out.push({ start, end });
    if (a[i].end < b[j].end) i++;
    else j++;
  }
  return out;
}

/**
 * The spans within [from, to) in which every participant works, each at least `minMinutes`
 * long. No participants: no spans.
 */
export function sharedSpans(
  participants: readonly Participant[],
  from: number,
  to: number,
  minMinutes: number,
): Span[] {
  if (participants.length === 0) return [];
  let common = workingSpans(participants[0], from, to);
  for (let k = 1; k < participants.length && common.length > 0; k++) {
    common = intersect(common, workingSpans(participants[k], from, to));
  }
  const min = Math.max(0, minMinutes) * MINUTE_MS;
  return mergeSpans(common).filter((span) => span.end - span.start >= min);
}

export interface FindSpanInput {
  participants: readonly Participant[];
  /** The moment to search from, epoch milliseconds. */
  from: number;
  direction: Direction;
  /** Shorter spans are skipped. */
  minMinutes: number;
  /** How many days either way (default 14). */
  days?: number;
}

/**
 * The next shared span starting after `from`, or the previous one starting before it, with its
 * start at most `days` away; `undefined` when there is none. A span that `from` lies inside
 * counts as previous (its start is before `from`).
 */
export function findSharedSpan(input: FindSpanInput): Span | undefined {
  const { participants, from, direction, minMinutes } = input;
  const days = input.days ?? SEARCH_DAYS;
  if (!Number.isFinite(from)) return undefined;
  const reach = days * DAY_MS;
  // One more day on each side, so that spans at the limit are seen whole.
  const spans = sharedSpans(participants, from - reach - DAY_MS, from + reach + DAY_MS, minMinutes);
  if (direction === 'next') return spans.find((s) => s.start > from && s.start <= from + reach);
  for (let k = spans.length - 1; k >= 0; k--) {
    const span = spans[k];
    if (span.start < from) return span.start >= from - reach ? span : undefined;
  }
  return undefined;
}

/** The shared spans that overlap one viewer day [dayStart, dayEnd), clipped to it. */
export function sharedSpansOnDay(
  participants: readonly Participant[],
  dayStart: number,
  dayEnd: number,
  minMinutes: number,
): Span[] {
  // Look a day beyond both edges so that a span's length is judged whole, then clip.
  return sharedSpans(participants, dayStart - DAY_MS, dayEnd + DAY_MS, minMinutes)
    .map((s) => ({ start: Math.max(s.start, dayStart), end: Math.min(s.end, dayEnd) }))
    .filter((s) => s.end > s.start);
}

/**
 * The shared working time of the selected day on the chart's axis: the viewer's wall clock
 * from 00:00 to 24:00, in the chart's day blocks. A span reaching the next midnight ends at
 * 1440. Nothing when the viewer's zone cannot be resolved.
 */
export function sharedDayBlocks(
  participants: readonly Participant[],
  selectedDate: Moment,
  viewerZone: string,
  minMinutes: number,
): DayBlock[] {
  if (resolveZone(viewerZone) === undefined) return [];
  const day = calendarDateIn(selectedDate, viewerZone);
  const dayStart = startOfDayMs(day, viewerZone);
  const next = Temporal.PlainDate.from(day).add({ days: 1 });
  const dayEnd = startOfDayMs(next, viewerZone);
  const wallMinute = (t: number) =>
    t >= dayEnd ? MINUTES_PER_DAY : (minuteOfDay(t, viewerZone) ?? 0);
  return sharedSpansOnDay(participants, dayStart, dayEnd, minMinutes)
    .map((span) => ({ start: wallMinute(span.start), end: wallMinute(span.end) }))
    .filter(({ start, end }) => end > start)
    .map(({ start, end }) => ({
      start,
      end,
      startPercent: percentOfDay(start),
      endPercent: percentOfDay(end),
    }));
}
