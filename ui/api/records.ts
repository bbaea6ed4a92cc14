// The service's records, each defined once; every layer above reads them from here.
export type { AuthTokens } from './tokens';
export type { TokenRefreshResult } from './auth';

/** Identifiers keep the JSON type the service sends. */
export type Identifier = number | string;

export interface Workspace {
  workspace_id: Identifier;
  workspace_name?: string;
  [member: string]: unknown;
}

export interface CurrentUser {
  id?: Identifier;
  username?: string;
  email?: string;
  workspaces?: Workspace[];
  [member: string]: unknown;
}

export interface User {
  id: Identifier;
  display_name?: string;
  name?: string;
  timezone?: string;
  avatar_url?: string;
  image_32?: string;
  country?: string;
  admin1code?: string;
  join_date?: string;
  birthday_day?: number;
  birthday_month?: number;
  /** Added by the workspace view, not sent by the service. */
  is_favorited?: boolean;
  [member: string]: unknown;
}

export interface WorkspaceUsers {
  users?: User[];
  favorited_user_ids?: Identifier[];
  current_user_id?: Identifier;
  [member: string]: unknown;
}

export interface Holiday {
  date?: string;
  name?: string;
  subdivision?: string;
  subdivision_alias?: string;
  country?: string;
  country_code?: string;
  [member: string]: unknown;
}

export interface HolidayGroup {
  country?: string;
  country_code?: string;
  holidays: Holiday[];
  [member: string]: unknown;
}

/** What getHolidays returns: every holiday, each carrying its group's country. */
export interface HolidayData {
  holidays: Holiday[];
}

export interface DstTransition {
  date?: string;
  transition_time?: string;
  is_dst_start?: boolean;
  isSpringForward?: boolean;
  hour_change?: number;
  hourChange?: number;
  [member: string]: unknown;
}

export interface DstData {
  timezone_transitions?: Record<string, DstTransition[]>;
  [member: string]: unknown;
}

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

export interface ZoneWorkingHours {
  timezone?: string;
  working_hours?: WeeklySchedule | null;
}

export interface UserWorkingHours {
  workspace_user?: Identifier;
  working_hours?: WeeklySchedule | null;
}
