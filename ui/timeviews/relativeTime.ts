import { type Moment, weekdayName, zonedMoment } from './zones';

/** How a row's clock compares with the viewer's at one moment. */
export interface RelativeTime {
  /** The row's full English weekday name; present only when its date differs from the viewer's. */
  dayDiff?: string;
  /** "same time", "+1 hour", "-10 hours" …; empty when a zone cannot be resolved. */
  hourDiff: string;
}

export const SAME_TIME = 'same time';

/** The hour text of a whole-hour difference: "same time", "+1 hour", "-3 hours". */
export function hourDiffText(hours: number): string {
  if (hours === 0) return SAME_TIME;
  const size = Math.abs(hours);
  return `${hours > 0 ? '+' : '-'}${size} ${size === 1 ? 'hour' : 'hours'}`;
}

/**
 * The relative-time texts of `rowZone` against `viewerZone` at `moment`.
 *
 * The offset difference is rounded to whole hours with halves going up (+5.5 → +6,
 * -5.5 → -5). Identical zone texts read "same time" without any lookup.
 */
export function relativeTime(rowZone: string, moment: Moment, viewerZone: string): RelativeTime {
  if (rowZone === viewerZone) return { hourDiff: SAME_TIME };
  const viewer = zonedMoment(moment, viewerZone);
  const row = zonedMoment(moment, rowZone);
  if (viewer === undefined || row === undefined) return { hourDiff: '' };
  // Math.round sends halves toward +infinity; `+ 0` turns -0 into 0.
  const hours = Math.round((row.offsetMinutes - viewer.offsetMinutes) / 60) + 0;
  const hourDiff = hourDiffText(hours);
  return row.dateKey !== viewer.dateKey
    ? { dayDiff: weekdayName(row.dayIndex), hourDiff }
    : { hourDiff };
}
