/**
 * Which calendar days the date picker marks: the DST transitions of the members' zones and
 * the holidays of the members' countries, each as a device date key (YYYY-MM-DD).
 */
import { deviceDateKeyOf } from './moment';
import { dstTransitionsOf } from '../dayInfo';
import type { DstDataLike, HolidayDataLike } from '../records';

/** The member fields the marks read. */
export interface MarkUser {
  timezone?: unknown;
  country?: unknown;
}

export interface DateMarks {
  dst: ReadonlySet<string>;
  holiday: ReadonlySet<string>;
}

export const NO_MARKS: DateMarks = { dst: new Set(), holiday: new Set() };

function distinctTexts(
  users: readonly unknown[] | null | undefined,
  field: 'timezone' | 'country',
): Set<string> {
  const found = new Set<string>();
  if (!Array.isArray(users)) return found;
  for (const user of users) {
    if (user === null || typeof user !== 'object') continue;
    const value = (user as MarkUser)[field];
    if (typeof value === 'string' && value !== '') found.add(value);
  }
  return found;
}

/**
 * The marked days. Zones and countries come from every member, chosen or not. A transition
 * is dated by its `date`, or by its `transition_time` when `date` is empty; a holiday counts
 * only for a member's country. Dates that cannot be read mark no real day.
 */
export function computeDateMarks(
  dstData: DstDataLike | null | undefined,
  holidaysData: HolidayDataLike | null | undefined,
  users: readonly unknown[] | null | undefined,
  deviceZone: string,
): DateMarks {
  const dst = new Set<string>();
  const holiday = new Set<string>();

  const zones = distinctTexts(users, 'timezone');
  if (dstData && zones.size > 0) {
    for (const zone of zones) {
      for (const transition of dstTransitionsOf(dstData, zone)) {
        if (transition === null || typeof transition !== 'object') continue;
        const value = transition.date ? transition.date : transition.transition_time;
        const key = deviceDateKeyOf(value, deviceZone);
        if (key !== undefined) dst.add(key);
      }
    }
  }

  const countries = distinctTexts(users, 'country');
  const holidays = holidaysData?.holidays;
  if (Array.isArray(holidays) && countries.size > 0) {
    for (const entry of holidays) {
      if (entry === null || typeof entry !== 'object') continue;
      if (typeof entry.country !== 'string' || !countries.has(entry.country)) continue;
      const key = deviceDateKeyOf(entry.date, deviceZone);
      if (key !== undefined) holiday.add(key);
    }
  }

  return { dst, holiday };
}
