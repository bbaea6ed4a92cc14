/**
 * The parts of the service records that the time arithmetic reads. They are structural on
 * purpose: the full records of the session layer fit them. Values come from the network, so
 * every member is optional and the functions reading them tolerate junk.
 */

/** Lower-case English day names, Monday first (index = day index). */
export const DAY_NAMES = [
  'monday',
  'tuesday',
  'wednesday',
  'thursday',
  'friday',
  'saturday',
  'sunday',
] as const;
export type DayName = (typeof DAY_NAMES)[number];

/** One working interval in the schedule zone's local time: "HH:MM" texts, `end` may be "24:00". */
export interface WorkingInterval {
  start: string;
  end: string;
}

/** A weekly schedule keyed by day name; a missing day has no working time. */
export type WeeklySchedule = { readonly [day in DayName]?: readonly WorkingInterval[] | null };

/** A service user identifier: kept in the JSON type it arrived in and compared strictly. */
export type UserId = number | string;

export interface UserWorkingHoursLike {
  workspace_user?: unknown;
  working_hours?: WeeklySchedule | null;
}

export interface ZoneWorkingHoursLike {
  timezone?: unknown;
  working_hours?: WeeklySchedule | null;
}

export interface DstTransitionLike {
  date?: string | null;
  transition_time?: string | null;
  hour_change?: number | null;
  hourChange?: number | null;
}

/** Zone id → that zone's transitions. */
export type DstTransitionMap = {
  readonly [zone: string]: readonly DstTransitionLike[] | undefined;
};

/** DST data: `{timezone_transitions: {zone: [...]}}`, or the zone-keyed map itself. */
export type DstDataLike =
  { readonly timezone_transitions?: DstTransitionMap | null } | DstTransitionMap;

export interface HolidayLike {
  date?: string | null;
  name?: string | null;
  country?: unknown;
}

export interface HolidayDataLike {
  holidays?: readonly HolidayLike[] | null;
}
