/**
 * The rows of the holidays tab: holiday records grouped by country, name and region, each
 * with the earliest of its dates that is today or later and the number of people it concerns.
 */
import type { Holiday, User } from '../../session/api';
import { type CalendarDate, dateKeyOf } from '../zones';
import { daysBetween, readDateText, weekdayOfDate } from '../calendarDays';

export interface HolidayEntry {
  /** Grouping key: country code, name and, for a region, its code. */
  id: string;
  name: string;
  /** The earliest date of the entry that is today or later, "YYYY-MM-DD". */
  date: string;
  /** Every date of the entry in record order; only when several records fell into it. */
  dates?: string[];
  country: string;
  country_code: string;
  subdivision?: string;
  subdivision_aliases?: string;
  userCount: number;
  daysUntil: number;
  isToday: boolean;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function countConcerned(record: Holiday, users: readonly User[]): number {
  const subdivision = text(record.subdivision);
  const alias = text(record.subdivision_alias);
  let count = 0;
  if (subdivision !== '' || alias !== '') {
    // A regional holiday concerns the people of that region, whatever country they list.
    for (const user of users) {
      const region = text(user?.admin1code);
      if (region !== '' && (region === subdivision || region === alias)) count += 1;
    }
  } else {
    for (const user of users) if (user?.country === record.country) count += 1;
  }
  return count;
}

/**
 * Builds the entries for the holidays dated `today` or later, sorted by date (entries of the
 * same date keep the order in which they first appeared).
 */
export function buildHolidayEntries(
  holidays: readonly Holiday[] | null | undefined,
  users: readonly User[] | null | undefined,
  today: CalendarDate,
): HolidayEntry[] {
  const people = Array.isArray(users) ? users : [];
  const byKey = new Map<string, HolidayEntry>();
  for (const record of Array.isArray(holidays) ? holidays : []) {
    if (!record || typeof record !== 'object') continue;
    const day = readDateText(record.date);
    if (!day) continue;
    const daysUntil = daysBetween(today, day);
    if (daysUntil < 0) continue;
    const date = dateKeyOf(day);
    const name = text(record.name);
    const subdivision = text(record.subdivision);
    const countryCode = text(record.country_code);
    const key = `${countryCode}-${name}${subdivision !== '' ? `-${subdivision}` : ''}`;

    const entry = byKey.get(key);
    if (entry) {
      if (!entry.dates) entry.dates = [entry.date];
      entry.dates.push(date);
      if (daysUntil < entry.daysUntil) {
        entry.date = date;
        entry.daysUntil = daysUntil;
        entry.isToday = daysUntil === 0;
      }
      continue;
    }
    const alias = text(record.subdivision_alias);
    byKey.set(key, {
      id: key,
      name,
      date,
      country: text(record.country),
      country_code: countryCode,
      ...(subdivision !== '' ? { subdivision } : {}),
      ...(alias !== '' ? { subdivision_aliases: alias } : {}),
      userCount: countConcerned(record, people),
      daysUntil,
      isToday: daysUntil === 0,
    });
  }
  // Array.prototype.sort is stable: equal dates keep their creation order.
  return [...byKey.values()].sort((a, b) => a.daysUntil - b.daysUntil);
}

const SHORT_MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'] as const;

/** "Thursday, Dec 25, 2025" for the date as written; the text itself when it is not a date. */
export function holidayDateText(date: string): string {
  const day = readDateText(date);
  if (!day) return date;
  return `${weekdayOfDate(day)}, ${SHORT_MONTHS[day.month - 1]} ${day.day}, ${String(day.year).padStart(4, '0')}`;
}

/** The card's date line: a range "first - last" for an entry of several dates, else its date. */
export function holidayDateLine(entry: Pick<HolidayEntry, 'date' | 'dates'>): string {
  if (entry.dates && entry.dates.length > 1) {
    return `${holidayDateText(entry.dates[0])} - ${holidayDateText(entry.dates[entry.dates.length - 1])}`;
  }
  return holidayDateText(entry.date);
}

/** "0 people", "1 person", "3 people". */
export function peopleCountText(count: number): string {
  return `${count} ${count === 1 ? 'person' : 'people'}`;
}
