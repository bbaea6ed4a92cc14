import { describe, expect, it } from 'vitest';
import {
  calendarDateIn,
  daysBetween,
  occurrenceIn,
  readDateText,
  startOfDayMs,
  weekdayOfDate,
} from './calendarDays';

describe('calendar days', () => {
  it.each([
    ['2025-12-25', { year: 2025, month: 12, day: 25 }],
    ['2024-02-29', { year: 2024, month: 2, day: 29 }],
    ['2025-02-29', undefined], // no such day
    ['2025-13-01', undefined],
    ['2025-00-10', undefined],
    ['2025-04-31', undefined],
    ['2025-1-5', undefined],
    ['2025-12-25T10:00:00Z', undefined],
    ['', undefined],
    [20251225, undefined],
  ])('reads %j as %j', (text, date) => {
    expect(readDateText(text)).toEqual(date);
  });

  it.each([
    // from, to, days
    [[2025, 10, 26], [2025, 10, 27], 1], // Europe's change back lies in between
    [[2025, 3, 30], [2025, 3, 31], 1],
    [[2025, 12, 31], [2026, 1, 1], 1],
    [[2024, 2, 28], [2024, 3, 1], 2],
    [[2025, 2, 28], [2025, 3, 1], 1],
    [[2025, 6, 1], [2025, 5, 31], -1],
    [[2025, 1, 1], [2026, 1, 1], 365],
  ])('%j to %j is %d days', ([y1, m1, d1], [y2, m2, d2], days) => {
    expect(daysBetween({ year: y1, month: m1, day: d1 }, { year: y2, month: m2, day: d2 })).toBe(
      days,
    );
  });

  it('rolls a day the month lacks into the next month', () => {
    expect(occurrenceIn(2025, 2, 29)).toEqual({ year: 2025, month: 3, day: 1 });
    expect(occurrenceIn(2024, 2, 29)).toEqual({ year: 2024, month: 2, day: 29 });
  });

  it('names the weekday of the date as written, whatever the runtime zone', () => {
    expect(weekdayOfDate({ year: 2025, month: 12, day: 25 })).toBe('Thursday');
    expect(weekdayOfDate({ year: 2025, month: 3, day: 9 })).toBe('Sunday');
  });

  it('takes today from the wall clock of the given zone', () => {
    const instant = Date.parse('2025-12-25T04:00:00Z');
    expect(calendarDateIn(instant, 'America/Chicago')).toEqual({ year: 2025, month: 12, day: 24 });
    expect(calendarDateIn(instant, 'Asia/Tokyo')).toEqual({ year: 2025, month: 12, day: 25 });
  });

  it('finds the start of a day in a zone, also where midnight is skipped', () => {
    expect(startOfDayMs({ year: 2025, month: 3, day: 9 }, 'America/Chicago')).toBe(
      Date.parse('2025-03-09T06:00:00Z'),
    );
    // Clocks in Santiago jump from 00:00 to 01:00 on 2025-09-07.
    expect(startOfDayMs({ year: 2025, month: 9, day: 7 }, 'America/Santiago')).toBe(
      Date.parse('2025-09-07T04:00:00Z'),
    );
  });
});
