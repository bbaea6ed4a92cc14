import { Temporal } from 'temporal-polyfill';
import { describe, expect, it } from 'vitest';
import { dstOnDay, dstTransitionsOf, holidayOnDay, shortestNumberText } from './dayInfo';
import { zonedMoment } from './zones';

// 23:30 UTC on 30 March 2025: already 31 March at +120 (Berlin after its change), still 30 March at 0.
const lateOn30March = Temporal.Instant.from('2025-03-30T23:30:00Z').epochMilliseconds;
const inBerlin = zonedMoment(lateOn30March, 'Europe/Berlin')!;
const inUtc = zonedMoment(lateOn30March, 'Etc/UTC')!;

describe('DST on a day', () => {
  const transitions = {
    'Europe/Berlin': [{ date: '2025-03-31', hourChange: 1 }],
    'Etc/UTC': [{ date: '2025-03-31', hourChange: 1 }],
  };

  it('matches the transition on the row zone date, not the UTC date', () => {
    expect(dstOnDay(inBerlin, 'Europe/Berlin', { timezone_transitions: transitions })).toEqual({
      hasDst: true,
      offset: '+1',
    });
    expect(dstOnDay(inUtc, 'Etc/UTC', { timezone_transitions: transitions })).toEqual({
      hasDst: false,
    });
  });

  it.each([
    ['a forward hour', { hourChange: 1 }, '+1'],
    ['a backward hour', { hourChange: -1 }, '-1'],
    ['a half hour forward', { hourChange: 0.5 }, '+0.5'],
    ['a half hour back', { hourChange: -0.5 }, '-0.5'],
    ['no hourChange', {}, '0'],
    ['a zero change', { hourChange: 0 }, '0'],
    ['only the snake_case member', { hour_change: 1 }, '+1'],
    ['a non-number', { hourChange: '1' }, '0'],
    // Records as the reference service writes them: the unsigned size beside the signed change.
    ['a served fall-back day', { is_dst_start: false, hour_change: 1, hourChange: -1 }, '-1'],
    ['a served spring-forward day', { is_dst_start: true, hour_change: 1, hourChange: 1 }, '+1'],
    [
      'a served half-hour fall back',
      { is_dst_start: false, hour_change: 0.5, hourChange: -0.5 },
      '-0.5',
    ],
    ['only the size, going back', { is_dst_start: false, hour_change: 1 }, '-1'],
    ['only the size, going forward', { is_dst_start: true, hour_change: 1 }, '+1'],
    ['only the size, back by the camelCase flag', { isSpringForward: false, hour_change: 1 }, '-1'],
    [
      'the snake_case flag wins',
      { is_dst_start: false, isSpringForward: true, hour_change: 1 },
      '-1',
    ],
    [
      'a non-number hourChange falls back to the size',
      { hourChange: 'x', is_dst_start: false, hour_change: 2 },
      '-2',
    ],
  ])('%s gives the offset text %s', (_name, extra, offset) => {
    const data = { timezone_transitions: { 'Europe/Berlin': [{ date: '2025-03-31', ...extra }] } };
    expect(dstOnDay(inBerlin, 'Europe/Berlin', data as never)).toEqual({ hasDst: true, offset });
  });

  it.each([
    [
      'the wrapped shape',
      { timezone_transitions: { 'Europe/Berlin': [{ date: '2025-03-31', hourChange: -1 }] } },
      { hasDst: true, offset: '-1' },
    ],
    [
      'the bare zone map',
      { 'Europe/Berlin': [{ date: '2025-03-31', hourChange: -1 }] },
      { hasDst: true, offset: '-1' },
    ],
    [
      'the first matching transition',
      {
        'Europe/Berlin': [
          { date: '2025-03-30', hourChange: 5 },
          { date: '2025-03-31', hourChange: 2 },
          { date: '2025-03-31', hourChange: 3 },
        ],
      },
      { hasDst: true, offset: '+2' },
    ],
    [
      'a transition given only by its time',
      { 'Europe/Berlin': [{ transition_time: '2025-03-31T01:00:00Z', hourChange: 1 }] },
      { hasDst: false },
    ],
    [
      'another zone only',
      { 'Europe/Paris': [{ date: '2025-03-31', hourChange: 1 }] },
      { hasDst: false },
    ],
    ['a list that is not a list', { 'Europe/Berlin': { date: '2025-03-31' } }, { hasDst: false }],
    [
      'null entries',
      { 'Europe/Berlin': [null, { date: '2025-03-31', hourChange: 1 }] },
      { hasDst: true, offset: '+1' },
    ],
    ['no data', null, { hasDst: false }],
  ])('reads %s', (_name, data, expected) => {
    expect(dstOnDay(inBerlin, 'Europe/Berlin', data as never)).toEqual(expected);
  });

  it('needs a zone, and never reads inherited members', () => {
    const data = { timezone_transitions: { 'Europe/Berlin': [{ date: '2025-03-31' }] } };
    expect(dstOnDay(inBerlin, '', data)).toEqual({ hasDst: false });
    expect(dstOnDay(inBerlin, null, data)).toEqual({ hasDst: false });
    expect(dstTransitionsOf(data, 'constructor')).toEqual([]);
    expect(dstTransitionsOf(data, '__proto__')).toEqual([]);
  });

  it('writes numbers in their shortest plain form', () => {
    expect([1, 0.5, -1, 1.25, 1e-7, 1e21].map(shortestNumberText)).toEqual([
      '1',
      '0.5',
      '-1',
      '1.25',
      '0.0000001',
      '1000000000000000000000',
    ]);
  });
});

describe('holiday on a day', () => {
  const holidays = [
    { date: '2025-03-31', name: 'Spring Day', country: 'Germany' },
    { date: '2025-03-31', name: 'Second Entry', country: 'Germany' },
    { date: '2025-03-30', name: 'Day Before', country: 'Germany' },
    { date: '2025-03-31', name: 'Other Land Day', country: 'Austria' },
  ];

  it.each([
    ['matches on the row zone date', inBerlin, 'Germany', { hasHoliday: true, name: 'Spring Day' }],
    [
      'the UTC row is still on the day before',
      inUtc,
      'Germany',
      { hasHoliday: true, name: 'Day Before' },
    ],
    ['matches the country exactly', inBerlin, 'germany', { hasHoliday: false }],
    [
      'picks the given country only',
      inBerlin,
      'Austria',
      { hasHoliday: true, name: 'Other Land Day' },
    ],
    ['an empty country', inBerlin, '', { hasHoliday: false }],
    ['no country', inBerlin, undefined, { hasHoliday: false }],
    ['a country without holidays', inBerlin, 'France', { hasHoliday: false }],
  ])('%s', (_name, moment, country, expected) => {
    expect(holidayOnDay(moment, country, { holidays })).toEqual(expected);
  });

  it.each([[null], [{}], [{ holidays: 'junk' }], [{ holidays: [null] }]])(
    'tolerates the holiday data %j',
    (data) => {
      expect(holidayOnDay(inBerlin, 'Germany', data as never)).toEqual({ hasHoliday: false });
    },
  );

  it('a day that is not a moment finds nothing', () => {
    for (const day of [undefined, null, '2025-03-31']) {
      expect(holidayOnDay(day as never, 'Germany', { holidays })).toEqual({ hasHoliday: false });
      expect(
        dstOnDay(day as never, 'Europe/Berlin', { 'Europe/Berlin': [{ date: '2025-03-31' }] }),
      ).toEqual({ hasDst: false });
    }
  });

  it('gives an empty name for a holiday without one', () => {
    expect(
      holidayOnDay(inBerlin, 'Germany', { holidays: [{ date: '2025-03-31', country: 'Germany' }] }),
    ).toEqual({ hasHoliday: true, name: '' });
  });

  it('accepts a plain calendar date as the day', () => {
    const day = Temporal.PlainDate.from('2025-03-31');
    expect(holidayOnDay(day, 'Austria', { holidays }).hasHoliday).toBe(true);
    expect(
      dstOnDay(day, 'Europe/Berlin', { 'Europe/Berlin': [{ date: '2025-03-31' }] }).hasDst,
    ).toBe(true);
  });
});

describe('the DST tag of a day', () => {
  const day = { dateKey: '2026-03-29' } as never;
  it.each([
    ['hour_change alone', { date: '2026-03-29', hour_change: 1 }, '+1'],
    ['hourChange alone', { date: '2026-03-29', hourChange: -1 }, '-1'],
    [
      'both, the signed hourChange first',
      { date: '2026-03-29', hour_change: 1, hourChange: -1 },
      '-1',
    ],
  ])('reads %s', (_name, transition, offset) => {
    const info = dstOnDay(day, 'Europe/Berlin', {
      timezone_transitions: { 'Europe/Berlin': [transition] },
    });
    expect(info).toEqual({ hasDst: true, offset });
  });
});
