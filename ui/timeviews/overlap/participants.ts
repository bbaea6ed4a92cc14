/**
 * Who a shared span is searched for, and how it is written out for them: the chosen rows of
 * the time-zone list with their schedules and public holidays, and one line per row.
 */
import { formatTime24, SHORT_MONTH_NAMES } from '../formats';
import type { HolidayDataLike, UserWorkingHoursLike, ZoneWorkingHoursLike } from '../records';
import { findWorkingHours } from '../workingHours';
import { WEEKDAY_NAMES, toZonedDateTime } from '../zones';
import { type ListUser, chosenRows, isUnknownZone, memberRecords } from '../zonelist/rows';
import type { Participant, Span } from './overlap';

/** A participant with the name its line carries. */
export interface NamedParticipant extends Participant {
  name: string;
}

export interface ParticipantsInput {
  users: readonly unknown[] | null | undefined;
  selectedUsers: ReadonlySet<unknown>;
  selectedTimezones: ReadonlySet<string>;
  currentUserId?: unknown;
  userWorkingHours?: readonly UserWorkingHoursLike[] | null;
  timezoneWorkingHours?: readonly ZoneWorkingHoursLike[] | null;
  holidaysData?: HolidayDataLike | null;
  /** Orders the rows as the list does. */
  collator: Intl.Collator;
}

interface HolidayEntry {
  date?: unknown;
  country?: unknown;
  subdivision?: unknown;
  subdivision_alias?: unknown;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

/**
 * The dates a member has off: holidays of their country, and regional holidays of that country
 * whose region code or name is their `admin1code`.
 */
export function memberDaysOff(
  user: { country?: unknown; admin1code?: unknown },
  holidaysData: HolidayDataLike | null | undefined,
): Set<string> {
  const out = new Set<string>();
  const country = text(user.country);
  const holidays = holidaysData?.holidays;
  if (country === '' || !Array.isArray(holidays)) return out;
  const region = text(user.admin1code);
  for (const entry of holidays as readonly HolidayEntry[]) {
    if (entry === null || typeof entry !== 'object' || text(entry.country) !== country) continue;
    const date = text(entry.date);
    if (!/^\d{4}-\d{2}-\d{2}$/.test(date)) continue;
    const subdivision = text(entry.subdivision);
    const alias = text(entry.subdivision_alias);
    const regional = subdivision !== '' || alias !== '';
    if (!regional || (region !== '' && (region === subdivision || region === alias))) out.add(date);
  }
  return out;
}

/**
 * The chosen members (in list order) with their own schedule, else their zone's, else the
 * default, and their days off; then the chosen zones with the zone's schedule (the default
 * when the zone has none). Members without a zone cannot be placed and are left out.
 */
export function sharedHourParticipants(input: ParticipantsInput): NamedParticipant[] {
  const users = memberRecords(input.users);
  const rows = chosenRows(
    users,
    input.selectedUsers as ReadonlySet<ListUser['id']>,
    input.selectedTimezones,
    input.currentUserId as ListUser['id'] | undefined,
    input.collator,
  );
  const out: NamedParticipant[] = [];
  for (const row of rows.members) {
    if (isUnknownZone(row.timezone)) continue;
    out.push({
      name: row.name,
      zone: row.timezone,
      schedule: findWorkingHours(
        row.id,
        row.timezone,
        input.userWorkingHours,
        input.timezoneWorkingHours,
      ),
      daysOff: memberDaysOff(row.user as ListUser & { admin1code?: unknown }, input.holidaysData),
    });
  }
  for (const row of rows.zones) {
    out.push({
      name: row.name,
      zone: row.timezone,
      schedule: findWorkingHours(null, row.timezone, null, input.timezoneWorkingHours),
    });
  }
  return out;
}

function dayText(t: { dayOfWeek: number; day: number; month: number }): string {
  return `${WEEKDAY_NAMES[t.dayOfWeek - 1].slice(0, 3)} ${t.day} ${SHORT_MONTH_NAMES[t.month - 1]}`;
}

/**
 * One line per participant with the span on their own clock, e.g.
 * "Maya Okafor — Wed 17 Dec 14:00–15:00, Europe/London". A span ending at their midnight ends
 * at 24:00; one running into their next day names that day too.
 */
export function sharedSpanLines(participants: readonly NamedParticipant[], span: Span): string[] {
  const lines: string[] = [];
  for (const p of participants) {
    const start = toZonedDateTime(span.start, p.zone);
    const end = toZonedDateTime(span.end, p.zone);
    if (start === undefined || end === undefined) continue;
    const sameDay = end.toPlainDate().equals(start.toPlainDate());
    const endsAtMidnight =
      end.hour === 0 &&
      end.minute === 0 &&
      end.toPlainDate().equals(start.toPlainDate().add({ days: 1 }));
    let until: string;
    if (sameDay) until = formatTime24(end);
    else if (endsAtMidnight) until = '24:00';
    else until = `${dayText(end)} ${formatTime24(end)}`;
    lines.push(`${p.name} — ${dayText(start)} ${formatTime24(start)}–${until}, ${p.zone}`);
  }
  return lines;
}
