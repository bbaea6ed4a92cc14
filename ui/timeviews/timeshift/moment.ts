/**
 * The rules of the time shift: composing the effective moment from the selected date and
 * time, the live view's day roll-over, picking a calendar day, and the device date key of the
 * date values that mark calendar days.
 */
import { Temporal } from 'temporal-polyfill';
import {
  type CalendarDate,
  type Moment,
  dateKeyIn,
  dateKeyOf,
  epochMsOf,
  resolveZone,
  toZonedDateTime,
  zonedMoment,
} from '../zones';

/** Wall-clock time of day → instant in `zoneId` on `date`; skipped times move forward, repeated ones take the earlier instant. */
function atWallClock(
  date: CalendarDate,
  addDays: number,
  time: { hour: number; minute: number; second: number },
  zoneId: string,
): Temporal.ZonedDateTime | undefined {
  try {
    let day = Temporal.PlainDate.from(
      { year: date.year, month: date.month, day: date.day },
      { overflow: 'reject' },
    );
    if (addDays !== 0) day = day.add({ days: addDays });
    return day.toPlainDateTime(time).toZonedDateTime(zoneId, { disambiguation: 'compatible' });
  } catch {
    return undefined; // not a calendar date, or outside the representable range
  }
}

/**
 * The clock time a selected time stands for: the whole hours, and the fraction as minutes
 * rounded to the nearest minute. 24 (and anything rounding up to it) is 00:00 of the next day.
 * Values outside 0–24 are held to that range.
 */
export function selectedTimeToClock(selectedTime: number): {
  hour: number;
  minute: number;
  addDays: number;
} {
  const t = Math.min(24, Math.max(0, selectedTime));
  let hour = Math.floor(t);
  let minute = Math.round((t - hour) * 60);
  if (minute === 60) {
    hour += 1;
    minute = 0;
  }
  return hour >= 24 ? { hour: 0, minute, addDays: 1 } : { hour, minute, addDays: 0 };
}

export interface EffectiveMomentInput {
  /** The viewer's zone. */
  viewerZone: string;
  /** The selected date; only its calendar date in the viewer's zone is used. */
  selectedDate: Moment;
  /** Hours 0–24 (quarter steps from the slider) when shifted; none (or NaN) while live. */
  selectedTime?: number | null;
  /** The current time; its time of day is used while live. */
  now: Moment;
  /**
   * Shifted only: when the selected wall-clock time occurs twice (the clocks went back), the
   * pass with this offset in minutes; otherwise the earlier pass. A jump to an instant in the
   * repeated hour keeps its offset this way.
   */
  preferredOffsetMinutes?: number | null;
}

/** The other pass of a repeated wall-clock time when it has `offsetMinutes`, else `zoned`. */
function withPreferredOffset(
  zoned: Temporal.ZonedDateTime,
  offsetMinutes: number | null | undefined,
): Temporal.ZonedDateTime {
  if (typeof offsetMinutes !== 'number' || !Number.isFinite(offsetMinutes)) return zoned;
  const current = zoned.offsetNanoseconds / 60e9;
  if (current === offsetMinutes) return zoned;
  const other = Temporal.Instant.fromEpochMilliseconds(
    zoned.epochMilliseconds + (current - offsetMinutes) * 60_000,
  ).toZonedDateTimeISO(zoned.timeZoneId);
  return other.toPlainDateTime().equals(zoned.toPlainDateTime()) ? other : zoned;
}

/**
 * The effective moment: live on today, the clock's instant itself. Otherwise the selected
 * date seen in the viewer's zone at the selected time (shifted) or at the clock's current
 * hour, minute and second (live on another day), resolved in the viewer's zone with the
 * offset in force at that wall-clock time. `undefined` when the viewer's zone or
 * a moment cannot be resolved.
 */
export function composeEffectiveMoment(
  input: EffectiveMomentInput,
): Temporal.ZonedDateTime | undefined {
  const zoneId = resolveZone(input.viewerZone);
  const date = zonedMoment(input.selectedDate, input.viewerZone);
  if (zoneId === undefined || date === undefined) return undefined;
  const t = input.selectedTime;
  if (typeof t === 'number' && !Number.isNaN(t)) {
    const { hour, minute, addDays } = selectedTimeToClock(t);
    const zoned = atWallClock(date, addDays, { hour, minute, second: 0 }, zoneId);
    return zoned && withPreferredOffset(zoned, input.preferredOffsetMinutes);
  }
  const clock = zonedMoment(input.now, input.viewerZone);
  if (clock === undefined) return undefined;
  // Live on today: the clock's own instant. Rebuilding it from the wall-clock reading would
  // land on the first pass of an hour that repeats when the clocks go back.
  if (clock.dateKey === date.dateKey) {
    return Temporal.Instant.fromEpochMilliseconds(clock.epochMs).toZonedDateTimeISO(zoneId);
  }
  return atWallClock(
    date,
    0,
    { hour: clock.hour, minute: clock.minute, second: clock.second },
    zoneId,
  );
}

export interface RollOverInput {
  viewerZone: string;
  selectedDate: Moment;
  /** The date key in the viewer's zone seen at the previous tick (or when the timer started). */
  previousDateKey: string;
  now: Moment;
}

/**
 * The live view's day roll-over: when the current date in the viewer's zone differs from
 * `previousDateKey` and the selected date was on that previous day, the new selected date
 * (the current moment in the viewer's zone); otherwise `undefined` (keep the selected date).
 * The caller keeps `dateKeyIn(now, viewerZone)` as the next tick's `previousDateKey`.
 */
export function dayRollOver(input: RollOverInput): Temporal.ZonedDateTime | undefined {
  const today = dateKeyIn(input.now, input.viewerZone);
  if (today === undefined || today === input.previousDateKey) return undefined;
  if (dateKeyIn(input.selectedDate, input.viewerZone) !== input.previousDateKey) return undefined;
  return toZonedDateTime(input.now, input.viewerZone);
}

export interface PickDayInput {
  viewerZone: string;
  /** The current selected date, whose time of day in the viewer's zone is kept. */
  selectedDate: Moment;
  /** The picked calendar day (month 1–12), e.g. a `Temporal.PlainDate`, or a YYYY-MM-DD key. */
  day: CalendarDate | string;
}

/**
 * The new selected date for a picked calendar day: that day at the hour, minute and second
 * the selected date shows in the viewer's zone, millisecond 0, resolved in that zone.
 * `undefined` when the zone, the selected date or the day cannot be read.
 */
export function pickDay(input: PickDayInput): Temporal.ZonedDateTime | undefined {
  const zoneId = resolveZone(input.viewerZone);
  const current = zonedMoment(input.selectedDate, input.viewerZone);
  if (zoneId === undefined || current === undefined) return undefined;
  let day: CalendarDate;
  if (typeof input.day === 'string') {
    const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(input.day);
    if (match === null) return undefined;
    day = { year: Number(match[1]), month: Number(match[2]), day: Number(match[3]) };
  } else {
    day = input.day;
  }
  return atWallClock(
    day,
    0,
    { hour: current.hour, minute: current.minute, second: current.second },
    zoneId,
  );
}

/** Whether two moments fall on the same calendar date in `zone` (false when unresolvable). */
export function isSameDayIn(a: Moment, b: Moment, zone: string): boolean {
  const ka = dateKeyIn(a, zone);
  return ka !== undefined && ka === dateKeyIn(b, zone);
}

const plainDateKey = /^\d{4}-\d{2}-\d{2}$/;

/**
 * The device date key of a date value from the service (a holiday's `date`, a transition's
 * `date` or `transition_time`):
 * - a YYYY-MM-DD text is kept as it is;
 * - an ISO 8601 date-time is read (as device-local time when it has no offset or "Z") and
 *   its date in the device's zone is returned;
 * - any other text is returned unchanged, so it matches no calendar day.
 * `undefined` for a missing, empty or non-text value.
 */
export function deviceDateKeyOf(value: unknown, deviceZone: string): string | undefined {
  if (typeof value !== 'string' || value === '') return undefined;
  if (plainDateKey.test(value)) return value;
  const zoneId = resolveZone(deviceZone);
  if (zoneId === undefined) return value;
  let epochMs: number | undefined;
  try {
    epochMs = Temporal.Instant.from(value).epochMilliseconds; // carries "Z" or an offset
  } catch {
    try {
      epochMs = Temporal.ZonedDateTime.from(value).epochMilliseconds; // carries a [zone] annotation
    } catch {
      try {
        const local = Temporal.PlainDateTime.from(value).toZonedDateTime(zoneId, {
          disambiguation: 'compatible',
        });
        return dateKeyOf(local);
      } catch {
        return value;
      }
    }
  }
  return dateKeyIn(epochMsOf(epochMs), deviceZone) ?? value;
}
