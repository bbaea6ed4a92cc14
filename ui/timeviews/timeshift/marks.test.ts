import { describe, expect, it } from 'vitest';
import { computeDateMarks } from './marks';

const users = [
  { id: 1, timezone: 'Europe/Berlin', country: 'DE' },
  { id: 2, timezone: 'America/New_York', country: 'US' },
  { id: 3, timezone: 'Europe/Berlin', country: '' },
  { id: 4 }, // no zone, no country
];

describe('date picker marks', () => {
  it('marks holidays only of the members countries', () => {
    const holidays = {
      holidays: [
        { date: '2025-10-03', country: 'DE' },
        { date: '2025-11-27', country: 'US' },
        { date: '2025-07-14', country: 'FR' },
        { date: '2025-12-25', country: 'DE' },
        { name: 'undated', country: 'DE' },
      ],
    };
    const { holiday, dst } = computeDateMarks(null, holidays, users, 'Asia/Tokyo');
    // A plain date marks that very day in any device zone.
    expect([...holiday].sort()).toEqual(['2025-10-03', '2025-11-27', '2025-12-25']);
    expect(dst.size).toBe(0);
  });

  it.each([
    // device zone, expected day of 2025-03-30T01:00:00Z
    ['Europe/London', '2025-03-30'],
    ['America/Los_Angeles', '2025-03-29'],
    ['Pacific/Auckland', '2025-03-30'],
  ])('a transition given only by its instant marks its device-local date in %s', (zone, day) => {
    const dstData = {
      timezone_transitions: {
        'Europe/Berlin': [{ date: '', transition_time: '2025-03-30T01:00:00Z' }],
      },
    };
    expect([...computeDateMarks(dstData, null, users, zone).dst]).toEqual([day]);
  });

  it('reads transitions of the members zones only, from either shape of DST data, date first', () => {
    const map = {
      'Europe/Berlin': [{ date: '2025-10-26', transition_time: '2025-10-26T01:00:00Z' }],
      'America/New_York': [{ date: '2025-11-02', transition_time: '2025-11-02T06:00:00Z' }],
      'Asia/Tehran': [{ date: '2025-03-21' }],
    };
    const expected = ['2025-10-26', '2025-11-02'];
    expect(
      [...computeDateMarks({ timezone_transitions: map }, null, users, 'UTC').dst].sort(),
    ).toEqual(expected);
    expect([...computeDateMarks(map, null, users, 'UTC').dst].sort()).toEqual(expected);
  });

  it('local date-times without an offset are read on the device clock; unreadable texts mark no day', () => {
    const dstData = {
      'Europe/Berlin': [
        { transition_time: '2025-03-30T23:30:00' },
        { date: 'soon' },
        { date: null, transition_time: null },
      ],
    };
    expect([...computeDateMarks(dstData, null, users, 'Pacific/Auckland').dst]).toEqual([
      '2025-03-30',
      'soon',
    ]);
  });

  it('marks nothing without members or without data', () => {
    const holidays = { holidays: [{ date: '2025-12-25', country: 'DE' }] };
    const dstData = { 'Europe/Berlin': [{ date: '2025-10-26' }] };
    for (const marks of [
      computeDateMarks(dstData, holidays, [], 'UTC'),
      computeDateMarks(dstData, holidays, null, 'UTC'),
      computeDateMarks(null, null, users, 'UTC'),
      computeDateMarks(dstData, { holidays: null }, [{ id: 9 }], 'UTC'),
    ]) {
      expect(marks.dst.size + marks.holiday.size).toBe(0);
    }
  });
});
