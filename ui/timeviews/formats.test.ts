import { describe, expect, it } from 'vitest';
import { Temporal } from 'temporal-polyfill';
import { formatMonthDay, formatMonthYear, formatTime12, formatTime24 } from './formats';
import { zonedMoment } from './zones';

describe('time texts', () => {
  it.each([
    [0, 0, '12:00 AM', '00:00'],
    [0, 5, '12:05 AM', '00:05'],
    [9, 5, '9:05 AM', '09:05'],
    [11, 59, '11:59 AM', '11:59'],
    [12, 0, '12:00 PM', '12:00'],
    [13, 30, '1:30 PM', '13:30'],
    [23, 59, '11:59 PM', '23:59'],
  ])('%i:%i reads "%s" on rows and "%s" on the button', (hour, minute, row, button) => {
    expect(formatTime12({ hour, minute })).toBe(row);
    expect(formatTime24({ hour, minute })).toBe(button);
  });

  it.each([
    [2025, 3, 5, 'Mar 5', 'March 2025'],
    [2025, 12, 25, 'Dec 25', 'December 2025'],
    [2026, 1, 1, 'Jan 1', 'January 2026'],
    [2026, 9, 30, 'Sep 30', 'September 2026'],
  ])(
    '%i-%i-%i reads "%s" on the trigger and "%s" as caption',
    (year, month, day, trigger, caption) => {
      expect(formatMonthDay({ month, day })).toBe(trigger);
      expect(formatMonthYear({ year, month })).toBe(caption);
    },
  );

  it('formats zoned moments and Temporal values alike', () => {
    const zm = zonedMoment(
      Temporal.Instant.from('2025-03-05T08:05:00Z').epochMilliseconds,
      'Asia/Kathmandu',
    )!;
    const zdt = Temporal.ZonedDateTime.from('2025-03-05T13:50:00+05:45[Asia/Kathmandu]');
    expect([formatTime12(zm), formatTime24(zm), formatMonthDay(zm)]).toEqual([
      '1:50 PM',
      '13:50',
      'Mar 5',
    ]);
    expect([formatTime12(zdt), formatTime24(zdt), formatMonthDay(zdt)]).toEqual([
      '1:50 PM',
      '13:50',
      'Mar 5',
    ]);
  });
});
