/**
 * The working-hours chart of one row: the row's weekly schedule carried onto the viewer's
 * selected day, and the marker at the effective moment's time of day.
 */
import {
  type DayBlock,
  type Moment,
  type UserWorkingHoursLike,
  type ZoneWorkingHoursLike,
  UNKNOWN_ZONE,
  dayIndexIn,
  minuteOfDay,
  percentOfDay,
  rowDayBlocks,
} from '..';

export interface ChartInput {
  /** The row's zone text. */
  rowZone: string;
  /** The member's id for a member row; none for a zone row. */
  userId?: number | string | null;
  userWorkingHours?: readonly UserWorkingHoursLike[] | null;
  timezoneWorkingHours?: readonly ZoneWorkingHoursLike[] | null;
  /** Its weekday in the viewer's zone is the day drawn. */
  selectedDate: Moment;
  /** The viewer's zone. */
  selectedTimezone: string;
  /** Its offsets carry the schedule over; its time of day places the marker. */
  effectiveDateTime: Moment;
}

export interface ChartData {
  blocks: readonly DayBlock[];
  /** Left edge of the marker in percent of the day; none when it cannot be computed. */
  markerPercent?: number;
}

/** The marker: the moment's minute of day in the viewer's zone as a percentage (0 is drawn). */
export function markerPercent(moment: Moment, viewerZone: string): number | undefined {
  const minute = minuteOfDay(moment, viewerZone);
  return minute === undefined ? undefined : percentOfDay(minute);
}

/** What the chart draws for one row, or `undefined` for an unknown or unresolvable zone. */
export function workingHoursChartData(input: ChartInput): ChartData | undefined {
  if (input.rowZone === UNKNOWN_ZONE || input.rowZone === '') return undefined;
  const dayIndex = dayIndexIn(input.selectedDate, input.selectedTimezone);
  const blocks = rowDayBlocks({
    userId: input.userId,
    rowZone: input.rowZone,
    userWorkingHours: input.userWorkingHours,
    timezoneWorkingHours: input.timezoneWorkingHours,
    viewerZone: input.selectedTimezone,
    // An unreadable selected date shows no day: the cells and the marker only.
    dayIndex: dayIndex ?? -1,
    moment: input.effectiveDateTime,
  });
  if (blocks === undefined) return undefined;
  const marker = markerPercent(input.effectiveDateTime, input.selectedTimezone);
  return marker === undefined ? { blocks } : { blocks, markerPercent: marker };
}

function clockText(minute: number): string {
  const hours = Math.floor(minute / 60);
  return `${String(hours).padStart(2, '0')}:${String(minute % 60).padStart(2, '0')}`;
}

/**
 * The chart in words, for screen readers: the working spans on the viewer's day in the
 * viewer's time ("Working 09:00 to 17:00", "… and 22:00 to 24:00"), or that there are none.
 */
export function workingSpanText(blocks: readonly DayBlock[]): string {
  const spans = blocks
    .filter((block) => block.end > block.start)
    .map((block) => `${clockText(block.start)} to ${clockText(block.end)}`);
  if (spans.length === 0) return 'Not working on this day';
  const last = spans.pop()!;
  return `Working ${spans.length > 0 ? `${spans.join(', ')} and ${last}` : last}`;
}
