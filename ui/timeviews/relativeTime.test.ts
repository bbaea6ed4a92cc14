import { describe, expect, it } from 'vitest';
import { Temporal } from 'temporal-polyfill';
import { hourDiffText, relativeTime } from './relativeTime';

const at = (iso: string) => Temporal.Instant.from(iso).epochMilliseconds;
// Monday 13 July 2026, 20:00 at -04:00 (New York summer time).
const mondayEvening = at('2026-07-13T20:00:00-04:00');
const winter = at('2026-01-12T12:00:00Z');
const julyNoon = at('2026-07-13T12:00:00Z');

describe('relative time', () => {
  it.each([
    // row zone, viewer zone, moment, dayDiff, hourDiff
    [
      'fixed +540 vs -240 at Monday 20:00 viewer time',
      'Etc/GMT-9',
      'Etc/GMT+4',
      mondayEvening,
      'Tuesday',
      '+13 hours',
    ],
    [
      'Tokyo vs New York at Monday 20:00 viewer time',
      'Asia/Tokyo',
      'America/New_York',
      mondayEvening,
      'Tuesday',
      '+13 hours',
    ],
    [
      'New York vs Tokyo: the row is a day behind',
      'America/New_York',
      'Asia/Tokyo',
      at('2026-07-14T09:00:00+09:00'),
      'Monday',
      '-13 hours',
    ],
    ['+330 vs 0 rounds 5.5 up', 'Asia/Kolkata', 'UTC', julyNoon, undefined, '+6 hours'],
    ['0 vs +330 rounds -5.5 up', 'UTC', 'Asia/Kolkata', julyNoon, undefined, '-5 hours'],
    ['+345 vs 0', 'Asia/Kathmandu', 'UTC', julyNoon, undefined, '+6 hours'],
    ['0 vs +345', 'UTC', 'Asia/Kathmandu', julyNoon, undefined, '-6 hours'],
    [
      '+345 vs +330 is a quarter hour',
      'Asia/Kathmandu',
      'Asia/Kolkata',
      julyNoon,
      undefined,
      'same time',
    ],
    ['-30 minutes', 'Asia/Kolkata', 'Asia/Dhaka', julyNoon, undefined, 'same time'],
    ['+30 minutes', 'Asia/Kolkata', 'Asia/Karachi', julyNoon, undefined, '+1 hour'],
    [
      'Lord Howe +630 vs Sydney +600 in July',
      'Australia/Lord_Howe',
      'Australia/Sydney',
      julyNoon,
      undefined,
      '+1 hour',
    ],
    [
      'Lord Howe and Sydney both +660 in January',
      'Australia/Lord_Howe',
      'Australia/Sydney',
      winter,
      undefined,
      'same time',
    ],
    ['two ids with one offset', 'Europe/Paris', 'Europe/Berlin', julyNoon, undefined, 'same time'],
    [
      'one hour ahead is singular',
      'Europe/Berlin',
      'Europe/London',
      julyNoon,
      undefined,
      '+1 hour',
    ],
    [
      'one hour behind is singular',
      'Europe/London',
      'Europe/Berlin',
      julyNoon,
      undefined,
      '-1 hour',
    ],
    ['two hours', 'Europe/Helsinki', 'Europe/London', julyNoon, undefined, '+2 hours'],
    ['ten hours behind', 'Pacific/Honolulu', 'Europe/London', winter, undefined, '-10 hours'],
    [
      'same offset difference but dates differ',
      'Etc/GMT-12',
      'Etc/GMT+12',
      julyNoon,
      'Tuesday',
      '+24 hours',
    ],
  ])('%s', (_name, row, viewer, moment, dayDiff, hourDiff) => {
    const result = relativeTime(row, moment, viewer);
    expect(result.hourDiff).toBe(hourDiff);
    expect(result.dayDiff).toBe(dayDiff);
  });

  it.each([
    ['before either change', '2026-03-01T12:00:00Z', '+6 hours'],
    ['between the US and the EU change', '2026-03-20T12:00:00Z', '+5 hours'],
    ['after both changes', '2026-03-30T12:00:00Z', '+6 hours'],
  ])('Berlin seen from New York %s reads the offsets of that moment', (_when, iso, hourDiff) => {
    expect(relativeTime('Europe/Berlin', at(iso), 'America/New_York').hourDiff).toBe(hourDiff);
  });

  it('identical zone texts read "same time" even inside a clock change', () => {
    const duringChange = at('2026-10-25T01:30:00Z');
    expect(relativeTime('Europe/Berlin', duringChange, 'Europe/Berlin')).toEqual({
      hourDiff: 'same time',
    });
  });

  it.each([
    ['Unknown', 'Europe/Berlin'],
    ['Mars/Olympus', 'Europe/Berlin'],
    ['Europe/Berlin', 'Mars/Olympus'],
    ['', 'UTC'],
  ])('an unresolvable zone (%s vs %s) gives an empty text and no weekday', (row, viewer) => {
    expect(relativeTime(row, julyNoon, viewer)).toEqual({ hourDiff: '' });
  });

  it.each([
    [1, '+1 hour'],
    [-1, '-1 hour'],
    [3, '+3 hours'],
    [-10, '-10 hours'],
    [0, 'same time'],
  ])('%i hours reads %s', (hours, text) => {
    expect(hourDiffText(hours)).toBe(text);
  });
});
