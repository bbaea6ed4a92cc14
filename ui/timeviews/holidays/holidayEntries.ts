/**
 * The rows of the holidays tab: holiday records grouped by country, name and region, each
 * with the earliest of its dates that is today or later and the number of people it concerns.
 */
import type { Holiday, User } from '../../api/records';
import { type CalendarDate, dateKeyOf } from '../zones';
import { daysBetween, readDateText, weekdayOfDate } from '../calendarDays';
import { SHORT_MONTH_NAMES } from '../formats';

export interface HolidayEntry {
  /** Grouping key: country code, name and, for a region, its code. */
  id: string;
  name: string;
  /** The earliest date of the entry that is today or later, "YYYY-MM-DD". */
  date: string;
  /** The dates of the next occurrence in record order; only when several records make it up. */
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

interface Occurrence {
  date: string;
  daysUntil: number;
}

interface Group {
  first: Holiday;
  key: string;
  occurrences: Occurrence[];
}

/**
 * The records of one key that make up its next occurrence: the earliest upcoming day and the
 * days running on from it without a gap (a holiday of several days, or the same day listed
 * twice). A later occurrence of the same holiday, such as next year's, is not part of it.
 */
function nextRun(occurrences: readonly Occurrence[]): Occurrence[] {
  const days = new Set(occurrences.map((o) => o.daysUntil));
  const start = Math.min(...days);
  let end = start;
  while (days.has(end + 1)) end += 1;
  return occurrences.filter((o) => o.daysUntil >= start && o.daysUntil <= end);
}

/**
 * Builds the entries for the holidays dated `today` or later, sorted by date (entries of the
 * same date keep the order in which their first record was listed).
 */
export function buildHolidayEntries(
  holidays: readonly Holiday[] | null | undefined,
  users: readonly User[] | null | undefined,
  today: CalendarDate,
): HolidayEntry[] {
  const people = Array.isArray(users) ? users : [];
  const groups = new Map<string, Group>();
  for (const record of Array.isArray(holidays) ? holidays : []) {
    if (!record || typeof record !== 'object') continue;
    const day = readDateText(record.date);
    if (!day) continue;
    const daysUntil = daysBetween(today, day);
    if (daysUntil < 0) continue;
    const subdivision = text(record.subdivision);
    const key = `${text(record.country_code)}-${text(record.name)}${subdivision !== '' ? `-${subdivision}` : ''}`;
    const group: Group = groups.get(key) ?? { first: record, key, occurrences: [] };
    group.occurrences.push({ date: dateKeyOf(day), daysUntil });
    groups.set(key, group);
  }

  const entries: HolidayEntry[] = [];
  for (const { first, key, occurrences } of groups.values()) {
    const run = nextRun(occurrences);
    const earliest = run.reduce((a, b) => (b.daysUntil < a.daysUntil ? b : a));
    const subdivision = text(first.subdivision);
    const alias = text(first.subdivision_alias);
    entries.push({
      id: key,
      name: text(first.name),
      date: earliest.date,
      ...(run.length > 1 ? { dates: run.map((o) => o.date) } : {}),
      country: text(first.country),
      country_code: text(first.country_code),
      ...(subdivision !== '' ? { subdivision } : {}),
      ...(alias !== '' ? { subdivision_aliases: alias } : {}),
      userCount: countConcerned(first, people),
      daysUntil: earliest.daysUntil,
      isToday: earliest.daysUntil === 0,
    });
  }
  // Array.prototype.sort is stable: equal dates keep their creation order.
  return entries.sort((a, b) => a.daysUntil - b.daysUntil);
}

/** "Thursday, Dec 25, 2025" for the date as written; the text itself when it is not a date. */
export function holidayDateText(date: string): string {
  const day = readDateText(date);
  if (!day) return date;
  return `${weekdayOfDate(day)}, ${SHORT_MONTH_NAMES[day.month - 1]} ${day.day}, ${String(day.year).padStart(4, '0')}`;
}

/** The card's date line: "first day - last day" for an entry spanning several days, else its date. */
export function holidayDateLine(entry: Pick<HolidayEntry, 'date' | 'dates'>): string {
  if (entry.dates && entry.dates.length > 1) {
    // "YYYY-MM-DD" keys order as text.
    const sorted = [...entry.dates].sort();
    const [from, to] = [sorted[0], sorted[sorted.length - 1]];
    if (from !== to) return `${holidayDateText(from)} - ${holidayDateText(to)}`;
  }
  return holidayDateText(entry.date);
}

/** "0 people", "1 person", "3 people". */
export function peopleCountText(count: number): string {
  return `${count} ${count === 1 ? 'person' : 'people'}`;
}
