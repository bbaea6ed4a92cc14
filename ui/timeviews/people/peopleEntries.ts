/**
 * The rows of the anniversaries and birthdays tabs. Both work on the device's calendar: a
 * join date or birthday is a month and day, celebrated on 1 March in years without 29 February.
 */
import type { Identifier, User } from '../../api/records';
import { deviceDateKeyOf } from '../timeshift/moment';
import { dateKeyOf } from '../zones';
import {
  calendarDateIn,
  compareDates,
  daysBetween,
  occurrenceIn,
  readDateText,
  startOfDayMs,
} from '../calendarDays';
import { MONTH_NAMES, SHORT_MONTH_NAMES } from '../formats';

export interface AnniversaryEntry {
  id: Identifier;
  name: string;
  image_32: string;
  /** "YYYY-MM-DD". */
  joinDate: string;
  isAnniversaryToday: boolean;
  daysUntil: number;
  yearsAtCompany: number;
}

export interface BirthdayEntry {
  id: Identifier;
  name: string;
  image_32: string;
  /** "March 5". */
  birthday: string;
  daysUntil: number;
  isBirthdayToday: boolean;
}

/** The device's clock as the tabs need it. */
export interface Today {
  /** Epoch milliseconds of the current moment. */
  nowMs: number;
  /** The device's zone. */
  zone: string;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function people(users: readonly User[] | null | undefined): User[] {
  return Array.isArray(users)
    ? users.filter((u): u is User => u !== null && typeof u === 'object')
    : [];
}

/** `display_name`, else `name`. */
export function shownName(user: User): string {
  return text(user.display_name) || text(user.name);
}

/** `avatar_url`, else `image_32`, else ''. */
export function pictureOf(user: User): string {
  return text(user.avatar_url) || text(user.image_32);
}

function hasJoinDate(user: User): boolean {
  return user.join_date !== undefined && user.join_date !== null && user.join_date !== '';
}

/**
 * Anniversary entries of everybody with a readable join date: people with at least one
 * completed year first, then a stable sort putting today's anniversaries before all others
 * and the rest by days to go.
 */
export function buildAnniversaryEntries(
  users: readonly User[] | null | undefined,
  clock: Today,
): AnniversaryEntry[] {
  const today = calendarDateIn(clock.nowMs, clock.zone);
  const entries: AnniversaryEntry[] = [];
  for (const user of people(users)) {
    if (!hasJoinDate(user)) continue;
    const joined = readDateText(deviceDateKeyOf(user.join_date, clock.zone));
    if (!joined) {
      console.warn(`Invalid join_date for user ${String(user.id)}: ${String(user.join_date)}`);
      continue;
    }
    const isAnniversaryToday = joined.month === today.month && joined.day === today.day;

    // The next occurrence whose start is not before now: today's anniversary counts to next year.
    let next = occurrenceIn(today.year, joined.month, joined.day);
    if (startOfDayMs(next, clock.zone) < clock.nowMs)
      next = occurrenceIn(today.year + 1, joined.month, joined.day);

    const beforeJoinDay =
      today.month < joined.month || (today.month === joined.month && today.day < joined.day);
    entries.push({
      id: user.id,
      name: shownName(user),
      image_32: pictureOf(user),
      joinDate: dateKeyOf(joined),
      isAnniversaryToday,
      daysUntil: daysBetween(today, next),
      yearsAtCompany: today.year - joined.year - (beforeJoinDay ? 1 : 0),
    });
  }
  const grouped = [
    ...entries.filter((e) => e.yearsAtCompany > 0),
    ...entries.filter((e) => e.yearsAtCompany <= 0),
  ];
  return grouped.sort((a, b) => {
    if (a.isAnniversaryToday !== b.isAnniversaryToday) return a.isAnniversaryToday ? -1 : 1;
    return a.daysUntil - b.daysUntil;
  });
}

/** People listed without a join date (an unreadable one does not count). */
export function countMissingJoinDates(users: readonly User[] | null | undefined): number {
  return people(users).filter((user) => !hasJoinDate(user)).length;
}

function birthdayPart(value: unknown, max: number): number | undefined {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= max ? n : undefined;
}

/** A readable birthday: a month 1–12 and a day 1–31; anything else counts as missing. */
function hasBirthday(user: User): boolean {
  return (
    birthdayPart(user.birthday_month, 12) !== undefined &&
    birthdayPart(user.birthday_day, 31) !== undefined
  );
}

/** Birthday entries of everybody with a birthday, nearest first (ties keep list order). */
export function buildBirthdayEntries(
  users: readonly User[] | null | undefined,
  clock: Today,
): BirthdayEntry[] {
  const today = calendarDateIn(clock.nowMs, clock.zone);
  const entries: BirthdayEntry[] = [];
  for (const user of people(users)) {
    if (!hasBirthday(user)) continue;
    const month = birthdayPart(user.birthday_month, 12);
    const day = birthdayPart(user.birthday_day, 31);
    if (month === undefined || day === undefined) continue; // present but not a day of the year
    let next = occurrenceIn(today.year, month, day);
    if (compareDates(next, today) < 0) next = occurrenceIn(today.year + 1, month, day);
    const daysUntil = daysBetween(today, next);
    entries.push({
      id: user.id,
      name: shownName(user),
      image_32: pictureOf(user),
      birthday: `${MONTH_NAMES[month - 1]} ${day}`,
      daysUntil,
      isBirthdayToday: daysUntil === 0,
    });
  }
  return entries.sort((a, b) => a.daysUntil - b.daysUntil);
}

/** People lacking a readable `birthday_day` or `birthday_month`. */
export function countMissingBirthdays(users: readonly User[] | null | undefined): number {
  return people(users).filter((user) => !hasBirthday(user)).length;
}

/** "st", "nd", "rd" or "th" for a day of the month. */
export function ordinalSuffix(day: number): string {
  if (day >= 4 && day <= 20) return 'th';
  switch (day % 10) {
    case 1:
      return 'st';
    case 2:
      return 'nd';
    case 3:
      return 'rd';
    default:
      return 'th';
  }
}

/** "2021 Jan 1st" for a "YYYY-MM-DD" join date; the text itself when it is not one. */
export function joinDateText(joinDate: string): string {
  const date = readDateText(joinDate);
  if (!date) return joinDate;
  return `${String(date.year).padStart(4, '0')} ${SHORT_MONTH_NAMES[date.month - 1]} ${date.day}${ordinalSuffix(date.day)}`;
}

/**
 * "1 year anniversary", "5 years anniversary" for the coming anniversary; "New Joiner" for
 * somebody who has not started yet. On the day itself the anniversary being celebrated is
 * named, and a first day has no year count (an empty label).
 */
export function anniversaryLabel(yearsAtCompany: number, isToday = false): string {
  if (isToday && yearsAtCompany <= 0) return '';
  const n = isToday ? yearsAtCompany : yearsAtCompany + 1;
  if (n <= 0) return 'New Joiner';
  return `${n} ${n === 1 ? 'year' : 'years'} anniversary`;
}

/** "in 1 day", "in 12 days". */
export function inDaysText(days: number): string {
  return `in ${days} ${days === 1 ? 'day' : 'days'}`;
}

/** "1 team member", "3 team members". */
export function teamMembersText(count: number): string {
  return `${count} team member${count === 1 ? '' : 's'}`;
}
