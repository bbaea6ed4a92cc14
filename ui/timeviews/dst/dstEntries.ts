/**
 * The rows of the DST tab: one per transition the service lists for the workspace's zones,
 * with the number of people living in that zone, sorted by date.
 */
import type { DstData, DstTransition, Identifier, User } from '../../api/records';
import { deviceDateKeyOf } from '../timeshift/moment';
import { type CalendarDate, dateKeyOf } from '../zones';
import { readDateText, weekdayOfDate } from '../calendarDays';
import { MONTH_NAMES } from '../formats';

export interface DstEntryTransition extends DstTransition {
  /** The zone name the transition was listed under. */
  timezone: string;
  /** Its `date`, else its `transition_time`. */
  date?: string;
}

export interface DstEntry {
  transition: DstEntryTransition;
  affectedUsers: number;
}

/** What a row shows, read from its transition with the camelCase fallbacks. */
export interface DstRowValues {
  isSpringForward: boolean;
  hourChange: number;
  /** The transition's calendar date in the device's zone, when it can be read. */
  day?: CalendarDate;
}

function isTransitionMap(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function dateOf(transition: DstTransition): string | undefined {
  // Empty text falls back, as for the date picker's marks.
  const value = transition.date ? transition.date : transition.transition_time;
  return typeof value === 'string' ? value : undefined;
}

/** The calendar date of a transition's date text in the device's zone, if readable. */
export function transitionDay(
  date: string | undefined,
  deviceZone: string,
): CalendarDate | undefined {
  return readDateText(deviceDateKeyOf(date, deviceZone));
}

/**
 * Builds the rows: zones in the record's member order, transitions in list order, then a
 * stable sort by calendar date. Rows whose date cannot be read go last.
 */
export function buildDstEntries(
  dstData: DstData | null | undefined,
  users: readonly User[] | null | undefined,
  deviceZone: string,
): DstEntry[] {
  const map = dstData?.timezone_transitions;
  if (!isTransitionMap(map)) return [];
  const people = Array.isArray(users) ? users : [];
  const rows: { entry: DstEntry; key: string }[] = [];
  for (const [zone, list] of Object.entries(map)) {
    if (!Array.isArray(list)) continue;
    const affectedUsers = people.filter((user) => user?.timezone === zone).length;
    for (const transition of list as DstTransition[]) {
      if (!transition || typeof transition !== 'object') continue;
      const date = dateOf(transition);
      const day = transitionDay(date, deviceZone);
      rows.push({
        entry: { transition: { ...transition, timezone: zone, date }, affectedUsers },
        key: day ? dateKeyOf(day) : '\uffff',
      });
    }
  }
  rows.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  return rows.map((row) => row.entry);
}

function numberOf(value: unknown): number {
  const n = typeof value === 'string' && value.trim() !== '' ? Number(value) : value;
  return typeof n === 'number' && Number.isFinite(n) ? n : 0;
}

export function dstRowValues(transition: DstEntryTransition, deviceZone: string): DstRowValues {
  return {
    isSpringForward: (transition.is_dst_start ?? transition.isSpringForward) === true,
    hourChange: numberOf(transition.hour_change ?? transition.hourChange),
    day: transitionDay(transition.date, deviceZone),
  };
}

/** The zone as a short label: the last part of the name with "_" shown as spaces. */
export function dstZoneLabel(zone: string): string {
  const last = zone.slice(zone.lastIndexOf('/') + 1);
  return last === '' ? zone : last.replaceAll('_', ' ');
}

/** "1 hour", "0.5 hour", "2 hours" for the size of a change; '' for no change. */
export function hourChangeLabel(hourChange: number): string {
  const size = Math.abs(hourChange);
  if (size === 0) return '';
  return `${size} hour${size > 1 ? 's' : ''}`;
}

/** "0 users", "1 user", "4 users". */
export function affectedUsersText(count: number): string {
  return `${count} user${count === 1 ? '' : 's'}`;
}

/** "Sunday, March 9, 2025". */
export function dstDateText(day: CalendarDate): string {
  return `${weekdayOfDate(day)}, ${MONTH_NAMES[day.month - 1]} ${day.day}, ${String(day.year).padStart(4, '0')}`;
}

/** "In 0 days", "In 1 day", "In 12 days". */
export function daysUntilText(days: number): string {
  return `In ${days} ${days === 1 ? 'day' : 'days'}`;
}

/** The website page of a zone's transitions for one workspace. */
export function dstDashboardUrl(
  websiteOrigin: string,
  workspaceId: Identifier,
  zone: string,
): string {
  return (
    `${websiteOrigin}/dashboard/${encodeURIComponent(String(workspaceId))}` +
    `/daylight-savings-time?timezone=${encodeURIComponent(zone)}`
  );
}
