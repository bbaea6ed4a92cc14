import type {
  DstDataLike,
  DstTransitionLike,
  DstTransitionMap,
  HolidayDataLike,
  HolidayLike,
} from './records';
import { type CalendarDate, dateKeyOf } from './zones';

/** Whether a zone changes its clocks on a day, and by how much ("+1", "-1", "0.5"). */
export type DstDayInfo = { hasDst: false } | { hasDst: true; offset: string };

/** Whether a country has a public holiday on a day, and its name. */
export type HolidayDayInfo = { hasHoliday: false } | { hasHoliday: true; name: string };

/** The day a lookup is about: a `ZonedMoment` (its zoned date key) or any calendar date. */
export type DatedMoment = { readonly dateKey: string } | CalendarDate;

function keyOf(moment: DatedMoment | null | undefined): string | undefined {
  if (moment === null || typeof moment !== 'object') return undefined;
  return 'dateKey' in moment ? moment.dateKey : dateKeyOf(moment);
}

const hasOwn = (o: object, key: string): boolean => Object.prototype.hasOwnProperty.call(o, key);

/**
 * The transitions listed for `zone` in DST data of either shape (`{timezone_transitions: map}`
 * or the map itself). An empty list when there are none or the data is malformed.
 */
export function dstTransitionsOf(
  dstData: DstDataLike | null | undefined,
  zone: string,
): readonly DstTransitionLike[] {
  if (dstData === null || typeof dstData !== 'object' || typeof zone !== 'string' || zone === '')
    return [];
  const wrapped = (dstData as { timezone_transitions?: unknown }).timezone_transitions;
  const map = (
    wrapped !== null && typeof wrapped === 'object' ? wrapped : dstData
  ) as DstTransitionMap;
  if (!hasOwn(map, zone)) return [];
  const list = map[zone];
  return Array.isArray(list) ? list : [];
}

const plainNumber = new Intl.NumberFormat('en-US', {
  useGrouping: false,
  maximumSignificantDigits: 21,
});

/** A number in its shortest plain decimal form: 1, 0.5, -1 (never exponent notation). */
export function shortestNumberText(n: number): string {
  const text = String(n);
  return text.includes('e') ? plainNumber.format(n) : text;
}

/** The signed offset text of an hour change: "+" before positive numbers ("+1"), else as written ("-1", "0"). */
export function hourChangeText(hourChange: unknown): string {
  const n = typeof hourChange === 'number' && Number.isFinite(hourChange) ? hourChange : 0;
  return n > 0 ? `+${shortestNumberText(n)}` : shortestNumberText(n + 0);
}

function finiteNumber(value: unknown): number | undefined {
  return typeof value === 'number' && Number.isFinite(value) ? value : undefined;
}

/**
 * The signed hour change of a transition: `hourChange` as written; else the size of
 * `hour_change` signed by the direction (`is_dst_start`, else `isSpringForward`: forward +,
 * back −), or as written when no direction is given; else 0.
 */
export function signedHourChange(transition: DstTransitionLike): number {
  const signed = finiteNumber(transition.hourChange);
  if (signed !== undefined) return signed;
  const size = finiteNumber(transition.hour_change);
  if (size === undefined) return 0;
  const forward = transition.is_dst_start ?? transition.isSpringForward;
  if (typeof forward !== 'boolean') return size;
  return forward ? Math.abs(size) : -Math.abs(size);
}

/**
 * Whether `zone` has a DST transition on the moment's zoned date. Only a transition's `date`
 * is compared (one given only by `transition_time` never matches) and its signed hour change
 * gives the offset text.
 */
export function dstOnDay(
  moment: DatedMoment | null | undefined,
  zone: string | null | undefined,
  dstData: DstDataLike | null | undefined,
): DstDayInfo {
  const key = keyOf(moment);
  if (key === undefined || !zone) return { hasDst: false };
  for (const transition of dstTransitionsOf(dstData, zone)) {
    if (transition != null && transition.date === key) {
      return { hasDst: true, offset: hourChangeText(signedHourChange(transition)) };
    }
  }
  return { hasDst: false };
}

/**
 * Whether a holiday of `country` (compared exactly with the holidays' `country`) falls on the
 * moment's zoned date: the first such holiday, with its name ('' when it has none).
 */
export function holidayOnDay(
  moment: DatedMoment | null | undefined,
  country: unknown,
  holidayData: HolidayDataLike | null | undefined,
): HolidayDayInfo {
  const key = keyOf(moment);
  if (key === undefined || country === undefined || country === null || country === '')
    return { hasHoliday: false };
  const holidays = holidayData?.holidays;
  if (!Array.isArray(holidays)) return { hasHoliday: false };
  for (const holiday of holidays as readonly (HolidayLike | null)[]) {
    if (holiday != null && holiday.country === country && holiday.date === key) {
      return { hasHoliday: true, name: typeof holiday.name === 'string' ? holiday.name : '' };
    }
  }
  return { hasHoliday: false };
}
