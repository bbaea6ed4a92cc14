/**
 * What each row of the time-zone list shows at one moment: its labels (zone, tags, chart
 * blocks) and its clock texts, built by `RowViewBuilder`. Pure apart from the builder's
 * caches, which only remember results for inputs that did not change.
 */
import {
  type DayBlock,
  type HolidayDataLike,
  type WeekInterval,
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
import { type Row, holidayCountries, isUnknownZone } from './rows';
import {
  BuiltViews,
  NO_CLOCK,
  RowClock,
  RowLabels,
  ViewContext,
  sameClock,
  sameLabels,
} from './rowParts';

export type { BuiltViews, RowClock, RowLabels, ViewContext } from './rowParts';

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
