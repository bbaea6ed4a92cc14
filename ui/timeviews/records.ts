/**
 * The parts of the service records that the time arithmetic reads, as views of the records
 * defined in ui/api/records.ts. They are structural on purpose: the full records fit them. Values come from the network, so
 * every member is optional and the functions reading them tolerate junk.
 */

export { DAY_NAMES, type DayName, type WeeklySchedule, type WorkingInterval } from '../api/records';
import type { Identifier, WeeklySchedule } from '../api/records';

/** A service user identifier: the records' `Identifier`. */
export type UserId = Identifier;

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
  is_dst_start?: boolean | null;
  isSpringForward?: boolean | null;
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
