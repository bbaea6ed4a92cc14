/**
 * The rows of the time-zone list: add-mode candidates and results, the chosen rows and their
 * order, and what each row shows at one moment. Pure apart from the caches of
 * `RowViewBuilder`, which only remember results for inputs that did not change.
 */
import {
  type DayBlock,
  type DstDataLike,
  type HolidayDataLike,
  type Moment,
  type UserWorkingHoursLike,
  type WeekInterval,
  type ZoneWorkingHoursLike,
  UNKNOWN_ZONE,
  dstOnDay,
  findWorkingHours,
  formatTime12,
  holidayOnDay,
  isResolvableZone,
  relativeTime,
  shiftToViewerWeek,
  sliceViewerDay,
  toWeekIntervals,
  type ZonedMoment,
  epochMsOf,
  offsetNanosecondsAt,
  weekdayName,
  zoneLabel,
  zonedMoment,
} from '..';

export type UserId = number | string;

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

/**
 * What a row shows apart from its clock: it changes at most with the row zone's date or
 * offset, the viewer's day and offset, or the data, never from one minute to the next.
 */
export interface RowLabels {
  /** The zone text is "Unknown" or empty. */
  unknown: boolean;
  /** The zone is known but the time-zone database rejects it. */
  invalid: boolean;
  /** The zone id with "_" shown as spaces; the raw zone text when it cannot be resolved. */
  zoneText: string;
  /** The row has a relative line (clock layout). */
  hasRelative: boolean;
  /** The row names its weekday (chart layout). */
  hasWeekday: boolean;
  dstTag?: string;
  holidayTag?: string;
  /** Chart blocks on the viewer's selected day (chart view only; none for unknown zones). */
  blocks?: readonly DayBlock[];
}

/** What a row shows that follows the clock: its texts change every minute. */
export interface RowClock {
  /** "h:mm AM/PM", or "—" for unknown and unresolvable zones. */
  time: string;
  /** The relative line: the other weekday and a space when the date differs, then the hour
   * text; '' when the row has none. */
  relative: string;
  /** Full English weekday in the row zone; '' when the row names none. */
  weekday: string;
}

export interface ViewContext {
  moment: Moment;
  viewerZone: string;
  dstData?: DstDataLike | null;
  holidaysData?: HolidayDataLike | null;
  /** Countries per exact member zone (`countriesByZone` of all members). */
  sameZoneCountries: ReadonlyMap<string, readonly string[]>;
  /** Present in chart view: the schedules and the viewer day to draw. */
  chart?: {
    userWorkingHours?: readonly UserWorkingHoursLike[] | null;
    timezoneWorkingHours?: readonly ZoneWorkingHoursLike[] | null;
    /** The selected date's weekday in the viewer's zone, Monday 0 … Sunday 6. */
    dayIndex: number | undefined;
  };
}

export interface BuiltViews {
  /** One per row; the previous build's array itself when no row's labels changed. */
  labels: readonly RowLabels[];
  /** One per row; the previous build's array itself when no row's clock changed. */
  clocks: readonly RowClock[];
  /** Known zones the time-zone database rejected, each once. */
  invalidZones: readonly string[];
}

const NO_TIME = '—';
const NO_CLOCK: RowClock = Object.freeze({ time: NO_TIME, relative: '', weekday: '' });

function sameBlocks(
  a: readonly DayBlock[] | undefined,
  b: readonly DayBlock[] | undefined,
): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined || a.length !== b.length) return false;
  return a.every((block, i) => block.start === b[i].start && block.end === b[i].end);
}

function sameLabels(a: RowLabels, b: RowLabels): boolean {
  return (
    a.zoneText === b.zoneText &&
    a.unknown === b.unknown &&
    a.invalid === b.invalid &&
    a.hasRelative === b.hasRelative &&
    a.hasWeekday === b.hasWeekday &&
    a.dstTag === b.dstTag &&
    a.holidayTag === b.holidayTag &&
    sameBlocks(a.blocks, b.blocks)
  );
}

function sameClock(a: RowClock, b: RowClock): boolean {
  return a.time === b.time && a.relative === b.relative && a.weekday === b.weekday;
}

/** The parts of a zoned moment a row's labels are made from: its date and offset. */
function dayKey(zm: ZonedMoment | undefined): string {
  return zm === undefined ? '' : `${zm.dateKey} ${zm.offsetMinutes}`;
}

/** The wall-clock minute of `ms` at an offset, counted from the epoch. */
function wallMinute(ms: number, offsetNs: number): number {
  return Math.floor((ms + offsetNs / 1e6) / 60_000);
}

/**
 * The zone at `ms`. While its offset and date are those of `before`, the time text follows from
 * the wall-clock minute by arithmetic, without making a zoned moment.
 */
function zoneNowOf(ms: number, zone: string, before: ZoneNow | undefined): ZoneNow | undefined {
  const offsetNs = offsetNanosecondsAt(ms, zone);
  if (offsetNs === undefined) return undefined;
  const minute = wallMinute(ms, offsetNs);
  const day = Math.floor(minute / MINUTES_A_DAY);
  if (before !== undefined && before.offsetNs === offsetNs && before.day === day) {
    if (before.minute === minute) return before;
    const ofDay = minute - day * MINUTES_A_DAY;
    const time = formatTime12({ hour: Math.floor(ofDay / 60), minute: ofDay % 60 });
    return { minute, offsetNs, day, dayKey: before.dayKey, time };
  }
  const zm = zonedMoment(ms, zone);
  if (zm === undefined) return undefined;
  return { minute, offsetNs, day, dayKey: dayKey(zm), time: formatTime12(zm), zm };
}

interface ScheduleEntry {
  zone: string;
  userWorkingHours: unknown;
  timezoneWorkingHours: unknown;
  intervals: WeekInterval[];
}

interface BlocksEntry {
  intervals: WeekInterval[];
  shift: number;
  dayIndex: number | undefined;
  blocks: readonly DayBlock[];
}

/** What the builder remembers of a row from the previous build. */
interface RowState {
  row: Row;
  /** `dayKey` of the row zone and of the viewer's zone the labels were made at. */
  rowDay: string;
  viewerDay: string;
  labels: RowLabels;
  clock: RowClock;
}

/** A zone's wall-clock minute and offset at the previous build. */
interface ZoneStamp {
  minute: number;
  offsetNs: number;
}

/** What a build needs of a zone at its moment, made once per zone. */
interface ZoneNow extends ZoneStamp {
  /** The wall-clock day, counted from the epoch. */
  day: number;
  /** `dayKey` of the zone at the moment. */
  dayKey: string;
  time: string;
  /** Made only when the zone's date or offset changed since the previous build. */
  zm?: ZonedMoment;
}

const MINUTES_A_DAY = 1440;

/**
 * Builds row views tick after tick. Each call computes the views of the given rows at the
 * context's moment, but reuses what did not change since the previous call:
 * - while the rows and the inputs are the same and every zone shows the same minute at the
 *   same offset, the previous answer itself, after a look at each zone;
 * - the labels of a row while its zone's and the viewer's date and offset stay the same (only
 *   its time text is made again);
 * - day lookups per (zone or country, date), schedules per row while the working-hours lists
 *   stay the same, chart blocks while the zone offsets and the day stay the same;
 * - label and clock objects that came out equal,
 * so that a caller comparing by identity redraws only what changed.
 */
/** The most day lookups each of the builder's day caches holds before it starts afresh. */
export const MAX_DAY_ENTRIES = 4096;

export class RowViewBuilder {
  private dstSource: unknown = undefined;
  private dstDays = new Map<string, string | undefined>();
  private holidaySource: unknown = undefined;
  private holidayDays = new Map<unknown, Map<string, string | undefined>>();
  /** Day entries held in `holidayDays`, over all countries. */
  private holidayDayCount = 0;
  private schedules = new Map<string, ScheduleEntry>();
  private blockCache = new Map<string, BlocksEntry>();
  private states = new Map<string, RowState>();
  /** The rows and the context of the previous build, moment aside. */
  private rows: readonly Row[] | undefined;
  private inputs: unknown[] = [];
  /** Every resolvable zone of the previous build, the viewer's included. */
  private stamps = new Map<string, ZoneNow>();
  private previous: BuiltViews = { labels: [], clocks: [], invalidZones: [] };

  build(rows: readonly Row[], ctx: ViewContext): BuiltViews {
    const inputs = [
      ctx.viewerZone,
      ctx.dstData,
      ctx.holidaysData,
      ctx.sameZoneCountries,
      ctx.chart !== undefined,
      ctx.chart?.userWorkingHours,
      ctx.chart?.timezoneWorkingHours,
      ctx.chart?.dayIndex,
    ];
    const sameInputs =
      inputs.length === this.inputs.length && inputs.every((v, i) => v === this.inputs[i]);
    const ms = epochMsOf(ctx.moment);
    if (sameInputs && rows === this.rows && this.sameMinutes(ms)) return this.previous;
    this.inputs = inputs;
    this.rows = rows;
    this.resetDayCaches(ctx);

    const viewer = zonedMoment(ms, ctx.viewerZone);
    const viewerDay = dayKey(viewer);
    const before = this.previous;
    const labels: RowLabels[] = [];
    const clocks: RowClock[] = [];
    let labelsChanged = rows.length !== before.labels.length;
    let clocksChanged = labelsChanged;
    const states = new Map<string, RowState>();
    const stamps = new Map<string, ZoneNow>();
    const unresolved = new Set<string>();
    const zoneNow = (zone: string): ZoneNow | undefined => {
      const known = stamps.get(zone);
      if (known !== undefined || unresolved.has(zone)) return known;
      const now = zoneNowOf(ms, zone, this.stamps.get(zone));
      if (now === undefined) unresolved.add(zone);
      else stamps.set(zone, now);
      return now;
    };
    if (viewer !== undefined) zoneNow(ctx.viewerZone);
    for (const [index, row] of rows.entries()) {
      const now = isUnknownZone(row.timezone) ? undefined : zoneNow(row.timezone);
      const rowDay = now?.dayKey ?? '';
      let state = this.states.get(row.key);
      if (
        state !== undefined &&
        sameInputs &&
        state.row === row &&
        state.rowDay === rowDay &&
        state.viewerDay === viewerDay
      ) {
        // Same date and offsets: only the time of day moved on.
        const time = now === undefined ? state.clock.time : now.time;
        if (time !== state.clock.time) state = { ...state, clock: { ...state.clock, time } };
      } else {
        const zm = now === undefined ? undefined : (now.zm ?? zonedMoment(ms, row.timezone));
        const view = this.viewOf(row, ctx, zm, viewer?.offsetMinutes);
        state = {
          row,
          rowDay,
          viewerDay,
          labels:
            state !== undefined && sameLabels(state.labels, view.labels)
              ? state.labels
              : view.labels,
          clock:
            state !== undefined && sameClock(state.clock, view.clock) ? state.clock : view.clock,
        };
      }
      states.set(row.key, state);
      labels.push(state.labels);
      clocks.push(state.clock);
      labelsChanged ||= state.labels !== before.labels[index];
      clocksChanged ||= state.clock !== before.clocks[index];
    }
    this.states = states;
    this.stamps = stamps;
    if (ctx.chart) this.forgetOthers(states);
    if (!labelsChanged && !clocksChanged) return before;
    const invalidZones = labelsChanged
      ? [...new Set(rows.filter((_, i) => labels[i].invalid).map((row) => row.timezone))]
      : before.invalidZones;
    this.previous = {
      labels: labelsChanged ? labels : before.labels,
      clocks: clocksChanged ? clocks : before.clocks,
      invalidZones,
    };
    return this.previous;
  }

  /** Whether every zone of the previous build shows the same minute at the same offset at `ms`. */
  private sameMinutes(ms: number): boolean {
    if (Number.isNaN(ms) || this.stamps.size === 0) return false;
    for (const [zone, stamp] of this.stamps) {
      const offsetNs = offsetNanosecondsAt(ms, zone);
      if (offsetNs !== stamp.offsetNs || wallMinute(ms, offsetNs) !== stamp.minute) return false;
    }
    return true;
  }

  private resetDayCaches(ctx: ViewContext): void {
    if (ctx.dstData !== this.dstSource) {
      this.dstSource = ctx.dstData;
      this.dstDays.clear();
    }
    if (ctx.holidaysData !== this.holidaySource) {
      this.holidaySource = ctx.holidaysData;
      this.holidayDays.clear();
      this.holidayDayCount = 0;
    }
    // Day lookups are keyed by date; a long-lived list would otherwise keep every day it showed.
    if (this.dstDays.size > MAX_DAY_ENTRIES) this.dstDays.clear();
    if (this.holidayDayCount > MAX_DAY_ENTRIES) {
      this.holidayDays.clear();
      this.holidayDayCount = 0;
    }
  }

  private viewOf(
    row: Row,
    ctx: ViewContext,
    zm: ZonedMoment | undefined,
    viewerOffset: number | undefined,
  ): { labels: RowLabels; clock: RowClock } {
    const zone = row.timezone;
    const untimed = (invalid: boolean, zoneText: string) => ({
      labels: {
        unknown: !invalid && isUnknownZone(zone),
        invalid,
        zoneText,
        hasRelative: false,
        hasWeekday: false,
      },
      clock: NO_CLOCK,
    });
    if (isUnknownZone(zone)) return untimed(false, zone);
    // Without a readable moment nothing can be shown, but the zone is not to blame for it.
    if (zm === undefined) return untimed(!isResolvableZone(zone), zone);
    const relative = relativeTime(zone, ctx.moment, ctx.viewerZone);
    const relativeText = relative.dayDiff
      ? `${relative.dayDiff} ${relative.hourDiff}`
      : relative.hourDiff;
    const labels: RowLabels = {
      unknown: false,
      invalid: false,
      zoneText: zoneLabel(zone),
      hasRelative: relativeText !== '',
      hasWeekday: true,
    };
    const clock: RowClock = {
      time: formatTime12(zm),
      relative: relativeText,
      weekday: weekdayName(zm.dayIndex),
    };

    const dstKey = `${zone}\n${zm.dateKey}`;
    if (!this.dstDays.has(dstKey)) {
      const dst = dstOnDay(zm, zone, ctx.dstData);
      this.dstDays.set(dstKey, dst.hasDst ? `DST ${dst.offset}` : undefined);
    }
    const dstTag = this.dstDays.get(dstKey);
    if (dstTag !== undefined) labels.dstTag = dstTag;

    for (const country of holidayCountries(row, ctx.sameZoneCountries)) {
      const name = this.holidayName(country, zm, ctx.holidaysData);
      if (name) {
        labels.holidayTag = `${String(country)}: ${name}`;
        break;
      }
    }

    if (ctx.chart && viewerOffset !== undefined)
      labels.blocks = this.blocksOf(row, ctx, zm.offsetMinutes, viewerOffset);
    return { labels, clock };
  }

  private holidayName(
    country: unknown,
    zm: { dateKey: string },
    data: HolidayDataLike | null | undefined,
  ): string | undefined {
    let days = this.holidayDays.get(country);
    if (days === undefined) {
      days = new Map();
      this.holidayDays.set(country, days);
    }
    if (!days.has(zm.dateKey)) {
      const found = holidayOnDay(zm, country, data);
      days.set(zm.dateKey, found.hasHoliday && found.name !== '' ? found.name : undefined);
      this.holidayDayCount += 1;
    }
    return days.get(zm.dateKey);
  }

  private blocksOf(
    row: Row,
    ctx: ViewContext,
    rowOffset: number,
    viewerOffset: number,
  ): readonly DayBlock[] {
    const chart = ctx.chart!;
    let schedule = this.schedules.get(row.key);
    if (
      schedule === undefined ||
      schedule.zone !== row.timezone ||
      schedule.userWorkingHours !== chart.userWorkingHours ||
      schedule.timezoneWorkingHours !== chart.timezoneWorkingHours
    ) {
      const weekly = findWorkingHours(
        row.type === 'user' ? row.id : undefined,
        row.timezone,
        chart.userWorkingHours,
        chart.timezoneWorkingHours,
      );
      schedule = {
        zone: row.timezone,
        userWorkingHours: chart.userWorkingHours,
        timezoneWorkingHours: chart.timezoneWorkingHours,
        intervals: toWeekIntervals(weekly),
      };
      this.schedules.set(row.key, schedule);
    }
    const shift = viewerOffset - rowOffset;
    const cached = this.blockCache.get(row.key);
    if (
      cached !== undefined &&
      cached.intervals === schedule.intervals &&
      cached.shift === shift &&
      cached.dayIndex === chart.dayIndex
    ) {
      return cached.blocks;
    }
    const week = shiftToViewerWeek(schedule.intervals, row.timezone, ctx.viewerZone, ctx.moment);
    const blocks = chart.dayIndex === undefined ? [] : sliceViewerDay(week, chart.dayIndex);
    this.blockCache.set(row.key, {
      intervals: schedule.intervals,
      shift,
      dayIndex: chart.dayIndex,
      blocks,
    });
    return blocks;
  }

  /** Forgets the charts of rows no longer listed (the caches would otherwise only grow). */
  private forgetOthers(listed: ReadonlyMap<string, unknown>): void {
    for (const key of this.schedules.keys()) if (!listed.has(key)) this.schedules.delete(key);
    for (const key of this.blockCache.keys()) if (!listed.has(key)) this.blockCache.delete(key);
  }
}
