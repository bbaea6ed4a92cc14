/**
 * The shapes of what a time-zone row shows (labels that change with a date or an offset,
 * clock texts that change every minute), the inputs of a build, and when two of them are
 * the same, so that the builder can hand back what it made before.
 */
import {
  type DayBlock,
  type DstDataLike,
  type HolidayDataLike,
  type Moment,
  type UserWorkingHoursLike,
  type ZoneWorkingHoursLike,
} from '..';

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

export const NO_TIME = '—';
export const NO_CLOCK: RowClock = Object.freeze({ time: NO_TIME, relative: '', weekday: '' });

export function sameBlocks(
  a: readonly DayBlock[] | undefined,
  b: readonly DayBlock[] | undefined,
): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined || a.length !== b.length) return false;
  return a.every((block, i) => block.start === b[i].start && block.end === b[i].end);
}

export function sameLabels(a: RowLabels, b: RowLabels): boolean {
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

export function sameClock(a: RowClock, b: RowClock): boolean {
  return a.time === b.time && a.relative === b.relative && a.weekday === b.weekday;
}
