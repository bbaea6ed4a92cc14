/**
 * The rows of the time-zone list: add-mode candidates and results, and the chosen rows and
 * their order. Pure. What each row shows at a moment is `rowViews.ts`.
 */
import { UNKNOWN_ZONE, type UserId } from '..';

export type { UserId };

/** The user-record fields the list reads (the session layer's `User` fits). */
export interface ListUser {
  id: UserId;
  display_name?: string | null;
  name?: string | null;
  timezone?: string | null;
  avatar_url?: string | null;
  image_32?: string | null;
  country?: string | null;
  is_favorited?: boolean | null;
}

export interface UserRow {
  type: 'user';
  /** The row's identity: `user-` and the member id. */
  key: string;
  id: UserId;
  name: string;
  /** The member's zone, or "Unknown". */
  timezone: string;
  avatar?: string;
  user: ListUser;
  is_favorited: boolean;
  /** Only on chosen rows. */
  country?: string | null;
}

export interface ZoneRow {
  type: 'timezone';
  /** The row's identity: `timezone-` and the zone. */
  key: string;
  id: string;
  name: string;
  timezone: string;
  /** Members living in the zone, in list order. */
  users: ListUser[];
}

export type Row = UserRow | ZoneRow;

export interface RowGroups {
  members: UserRow[];
  zones: ZoneRow[];
}

/** Text of a possibly missing field: '' for anything that is not a non-empty text. */
function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function isUser(value: unknown): value is ListUser {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/**
 * The name shown for a member: `display_name`, else `name`. A record with neither is named
 * after its id so that it still has something to show, find and sort by.
 */
export function memberName(user: ListUser): string {
  return text(user.display_name) || text(user.name) || `User ${String(user.id)}`;
}

/** The member's zone text: its `timezone`, or "Unknown" when missing or empty. */
export function memberZone(user: ListUser): string {
  return text(user.timezone) || UNKNOWN_ZONE;
}

/** Whether a row's zone text stands for "no zone". */
export function isUnknownZone(zone: string): boolean {
  return zone === UNKNOWN_ZONE || zone === '';
}

export function memberRow(user: ListUser, withCountry: boolean): UserRow {
  const row: UserRow = {
    type: 'user',
    key: `user-${String(user.id)}`,
    id: user.id,
    name: memberName(user),
    timezone: memberZone(user),
    avatar: text(user.avatar_url) || text(user.image_32) || undefined,
    user,
    is_favorited: user.is_favorited === true,
  };
  if (withCountry) row.country = user.country;
  return row;
}

function zoneRow(zone: string, users: ListUser[]): ZoneRow {
  return { type: 'timezone', key: `timezone-${zone}`, id: zone, name: zone, timezone: zone, users };
}

/** The usable member records, without junk entries and without repeats of an id. */
export function memberRecords(users: readonly unknown[] | null | undefined): ListUser[] {
  if (!Array.isArray(users)) return [];
  const seen = new Set<string>();
  const out: ListUser[] = [];
  for (const user of users) {
    if (!isUser(user)) continue;
    // Row identities are built from the id text; a repeated id would give two rows one identity.
    const key = String(user.id);
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(user);
  }
  return out;
}

/** Members grouped by zone text in order of first occurrence, "Unknown" left out. */
export function zoneGroups(users: readonly ListUser[]): Map<string, ListUser[]> {
  const groups = new Map<string, ListUser[]>();
  for (const user of users) {
    const zone = memberZone(user);
    if (zone === UNKNOWN_ZONE) continue;
    const group = groups.get(zone);
    if (group) group.push(user);
    else groups.set(zone, [user]);
  }
  return groups;
}

/** Add-mode candidates: every member, and one zone row per zone a member lives in. */
export function candidates(users: readonly ListUser[]): RowGroups {
  return {
    members: users.map((user) => memberRow(user, false)),
    zones: [...zoneGroups(users)].map(([zone, members]) => zoneRow(zone, members)),
  };
}

/** The search text as matched: lower case, then trimmed. */
export function normaliseQuery(searchText: string): string {
  return searchText.toLowerCase().trim();
}

export function memberMatches(row: UserRow, query: string): boolean {
  return row.name.toLowerCase().includes(query) || row.timezone.toLowerCase().includes(query);
}

export function zoneMatches(zone: string, query: string): boolean {
  const lower = zone.toLowerCase();
  if (lower.includes(query)) return true;
  const lastSegment = lower.slice(lower.lastIndexOf('/') + 1).replaceAll('_', ' ');
  return lastSegment.includes(query);
}

const byFavouriteThenName = (collator: Intl.Collator) => (a: UserRow, b: UserRow) =>
  Number(b.is_favorited) - Number(a.is_favorited) || collator.compare(a.name, b.name);

/**
 * Add-mode results: candidates not chosen yet that match the query. Members come favourites
 * first, then by name; zones keep candidate order.
 */
export function searchResults(
  all: RowGroups,
  selectedUsers: ReadonlySet<UserId>,
  selectedTimezones: ReadonlySet<string>,
  searchText: string,
  collator: Intl.Collator,
): RowGroups {
  const query = normaliseQuery(searchText);
  let members = all.members.filter((row) => !selectedUsers.has(row.id));
  let zones = all.zones.filter((row) => !selectedTimezones.has(row.id));
  if (query !== '') {
    members = members.filter((row) => memberMatches(row, query));
    zones = zones.filter((row) => zoneMatches(row.id, query));
  }
  return { members: members.sort(byFavouriteThenName(collator)), zones };
}

function isCurrentUser(id: UserId, currentUserId: UserId | null | undefined): boolean {
  if (currentUserId === null || currentUserId === undefined) return false;
  return id === currentUserId || String(id) === String(currentUserId);
}

/**
 * The chosen rows: members in the selection (the current user first, then by name; equal
 * names keep favourites first, then list order) and zones in the selection where at least
 * one member lives (by zone id).
 */
export function chosenRows(
  users: readonly ListUser[],
  selectedUsers: ReadonlySet<UserId>,
  selectedTimezones: ReadonlySet<string>,
  currentUserId: UserId | null | undefined,
  collator: Intl.Collator,
): RowGroups {
  const members: UserRow[] = [];
  if (selectedUsers.size > 0) {
    for (const user of users) if (selectedUsers.has(user.id)) members.push(memberRow(user, true));
    const order = new Map(members.map((row, index) => [row, index]));
    members.sort(
      (a, b) =>
        Number(isCurrentUser(b.id, currentUserId)) - Number(isCurrentUser(a.id, currentUserId)) ||
        collator.compare(a.name, b.name) ||
        Number(b.is_favorited) - Number(a.is_favorited) ||
        order.get(a)! - order.get(b)!,
    );
  }
  const zones: ZoneRow[] = [];
  if (selectedTimezones.size > 0) {
    for (const [zone, members] of zoneGroups(users)) {
      if (selectedTimezones.has(zone)) zones.push(zoneRow(zone, members));
    }
    zones.sort((a, b) => collator.compare(a.id, b.id));
  }
  return { members, zones };
}

/** Whether anything is chosen: a member, or a zone other than "Unknown" or empty. */
export function hasChoices(
  selectedUsers: ReadonlySet<UserId>,
  selectedTimezones: ReadonlySet<string>,
): boolean {
  if (selectedUsers.size > 0) return true;
  for (const zone of selectedTimezones) if (!isUnknownZone(zone)) return true;
  return false;
}

/** Distinct non-empty countries of members, in list order. */
export function distinctCountries(users: readonly ListUser[]): string[] {
  const out: string[] = [];
  for (const user of users) {
    const country = user.country;
    if (country === null || country === undefined || country === '' || out.includes(country))
      continue;
    out.push(country);
  }
  return out;
}

/** For each exact `timezone` value, the distinct countries of the members carrying it. */
export function countriesByZone(users: readonly ListUser[]): Map<string, string[]> {
  const byZone = new Map<string, ListUser[]>();
  for (const user of users) {
    if (typeof user.timezone !== 'string') continue;
    const list = byZone.get(user.timezone);
    if (list) list.push(user);
    else byZone.set(user.timezone, [user]);
  }
  return new Map([...byZone].map(([zone, members]) => [zone, distinctCountries(members)]));
}

/** The countries tried, in order, for a row's holiday tag. */
export function holidayCountries(
  row: Row,
  sameZoneCountries: ReadonlyMap<string, readonly string[]>,
): string[] {
  if (row.type === 'timezone') return distinctCountries(row.users);
  const out: string[] = [];
  const own = row.country;
  if (own !== null && own !== undefined && own !== '') out.push(own);
  for (const country of sameZoneCountries.get(row.timezone) ?? [])
    if (!out.includes(country)) out.push(country);
  return out;
}
