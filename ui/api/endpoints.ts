// One thin function per endpoint of the service. The authenticated ones go through the
// service client they are made with.
import { settings } from '../settings';
import type { ServiceClient } from './client';
import type {
  CurrentUser,
  DstData,
  Holiday,
  HolidayData,
  HolidayGroup,
  Identifier,
  UserWorkingHours,
  WorkspaceUsers,
  ZoneWorkingHours,
} from './records';

export { verifyApprovalCode, refreshAuthTokens } from './auth';

function api(path: string): string {
  return `${settings.apiOrigin}${path}`;
}

/** The id as one path segment; "." and ".." would name another path and are refused. */
export function segment(workspaceId: Identifier): string {
  const text = String(workspaceId);
  if (text === '.' || text === '..') throw new Error(`Invalid workspace id: ${text}`);
  return encodeURIComponent(text);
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

/** The authenticated endpoints the signed-in views read. */
export interface ServiceEndpoints {
  getCurrentUser(): Promise<CurrentUser>;
  getWorkspaceUsers(id: Identifier): Promise<WorkspaceUsers>;
  getDstTransitions(id: Identifier): Promise<DstData>;
  getHolidays(id: Identifier): Promise<HolidayData>;
  getZoneWorkingHours(id: Identifier): Promise<ZoneWorkingHours[]>;
  getUserWorkingHours(id: Identifier): Promise<UserWorkingHours[]>;
}

export function serviceEndpoints(client: ServiceClient): ServiceEndpoints {
  const perWorkspace = <T>(path: (id: string) => string) => {
    return async (workspaceId: Identifier): Promise<T> =>
      client<T>(api(path(segment(workspaceId))));
  };
  return {
    getCurrentUser: () => client<CurrentUser>(api('/api/users/me/')),
    getWorkspaceUsers: perWorkspace<WorkspaceUsers>((id) => `/api/workspace/${id}/users/`),
    getDstTransitions: perWorkspace<DstData>((id) => `/api/dst/${id}/transitions/`),
    getHolidays: async (workspaceId) =>
      flattenHolidayGroups(await client<unknown>(api(`/api/holidays/${segment(workspaceId)}/`))),
    getZoneWorkingHours: perWorkspace<ZoneWorkingHours[]>(
      (id) => `/api/working-hours/${id}/timezones/`,
    ),
    getUserWorkingHours: perWorkspace<UserWorkingHours[]>(
      (id) => `/api/working-hours/${id}/users/`,
    ),
  };
}
