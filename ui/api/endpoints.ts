// The service's records and one thin function per endpoint. Authenticated
// endpoints go through ServiceClient.
import { settings } from '../settings';
import { ServiceClient } from './client';

export { verifyApprovalCode, refreshAuthTokens } from './auth';
export type { TokenRefreshResult } from './auth';
export type { AuthTokens } from './tokens';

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

export interface TimeInterval {
  start: string;
  end: string;
}

export interface WeeklySchedule {
  monday?: TimeInterval[];
  tuesday?: TimeInterval[];
  wednesday?: TimeInterval[];
  thursday?: TimeInterval[];
  friday?: TimeInterval[];
  saturday?: TimeInterval[];
  sunday?: TimeInterval[];
}

export interface ZoneWorkingHours {
  timezone?: string;
  working_hours?: WeeklySchedule | null;
}

export interface UserWorkingHours {
  workspace_user?: Identifier;
  working_hours?: WeeklySchedule | null;
}

function api(path: string): string {
  return `${settings.apiOrigin}${path}`;
}

/** The id as one path segment; "." and ".." would name another path and are refused. */
export function segment(workspaceId: Identifier): string {
  const text = String(workspaceId);
  if (text === '.' || text === '..') throw new Error(`Invalid workspace id: ${text}`);
  return encodeURIComponent(text);
}

export function getCurrentUser(): Promise<CurrentUser> {
  return ServiceClient<CurrentUser>(api('/api/users/me/'));
}

export async function getWorkspaceUsers(workspaceId: Identifier): Promise<WorkspaceUsers> {
  return ServiceClient<WorkspaceUsers>(api(`/api/workspace/${segment(workspaceId)}/users/`));
}

/** Flattens the service's per-country groups into one list, in group order. */
export function flattenHolidayGroups(groups: unknown): HolidayData {
  if (!Array.isArray(groups)) throw new Error('Holidays response is not a list');
  const holidays: Holiday[] = [];
  for (const group of groups as HolidayGroup[]) {
    if (!group || !Array.isArray(group.holidays))
      throw new Error('Holiday group without a holidays list');
    for (const holiday of group.holidays) {
      holidays.push({ ...holiday, country: group.country, country_code: group.country_code });
    }
  }
  return { holidays };
}

export async function getHolidays(workspaceId: Identifier): Promise<HolidayData> {
  return flattenHolidayGroups(
    await ServiceClient<unknown>(api(`/api/holidays/${segment(workspaceId)}/`)),
  );
}

export async function getDstTransitions(workspaceId: Identifier): Promise<DstData> {
  return ServiceClient<DstData>(api(`/api/dst/${segment(workspaceId)}/transitions/`));
}

export async function getZoneWorkingHours(workspaceId: Identifier): Promise<ZoneWorkingHours[]> {
  return ServiceClient<ZoneWorkingHours[]>(
    api(`/api/working-hours/${segment(workspaceId)}/timezones/`),
  );
}

export async function getUserWorkingHours(workspaceId: Identifier): Promise<UserWorkingHours[]> {
  return ServiceClient<UserWorkingHours[]>(
    api(`/api/working-hours/${segment(workspaceId)}/users/`),
  );
}
