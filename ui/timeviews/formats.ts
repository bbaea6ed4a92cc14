/**
 * The time texts of the views. Always English and independent of the device locale, so they
 * are built by hand rather than through Intl.
 */

export const MONTH_NAMES = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
] as const;

/** The months' three-letter English names, January first. */
export const SHORT_MONTH_NAMES = MONTH_NAMES.map((name) => name.slice(0, 3));

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** "h:mm AM/PM": hour 1–12 without leading zero; midnight is "12:00 AM", noon "12:00 PM". */
export function formatTime12(t: { readonly hour: number; readonly minute: number }): string {
  const h12 = t.hour % 12 === 0 ? 12 : t.hour % 12;
  return `${h12}:${pad2(t.minute)} ${t.hour < 12 ? 'AM' : 'PM'}`;
}

/** "HH:mm": two-digit 24-hour hour and minute ("09:05"). */
export function formatTime24(t: { readonly hour: number; readonly minute: number }): string {
  return `${pad2(t.hour)}:${pad2(t.minute)}`;
}

/** "MMM D": three-letter month and day without leading zero ("Mar 5"). */
export function formatMonthDay(d: { readonly month: number; readonly day: number }): string {
  return `${(MONTH_NAMES[d.month - 1] ?? '').slice(0, 3)} ${d.day}`;
}

/** "MMMM YYYY": full month name and four-digit year ("March 2025"). */
export function formatMonthYear(d: { readonly year: number; readonly month: number }): string {
  return `${MONTH_NAMES[d.month - 1] ?? ''} ${String(d.year).padStart(4, '0')}`;
}
