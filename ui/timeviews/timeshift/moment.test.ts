import { Temporal } from 'temporal-polyfill';
import { describe, expect, it } from 'vitest';
import {
  composeEffectiveMoment,
  dayRollOver,
  deviceDateKeyOf,
  isSameDayIn,
  pickDay,
  selectedTimeToClock,
} from './moment';

const zdt = (text: string) => Temporal.ZonedDateTime.from(text);
const at = (iso: string) => Temporal.Instant.from(iso).epochMilliseconds;

describe('the effective moment', () => {
  // Wednesday 12 March 2025, selected at 08:00 in Berlin; the clock reads 14:07:33.250.
  const berlinDate = zdt('2025-03-12T08:00:00+01:00[Europe/Berlin]');
  const berlinNow = zdt('2025-03-12T14:07:33.25+01:00[Europe/Berlin]');

  it.each<[string, string, Temporal.ZonedDateTime | number, number | null, string]>([
    [
      "live on today: the clock's own instant",
      'Europe/Berlin',
      berlinDate,
      null,
      '2025-03-12T14:07:33.25+01:00[Europe/Berlin]',
    ],
    [
      '9.25 is 09:15',
      'Europe/Berlin',
      berlinDate,
      9.25,
      '2025-03-12T09:15:00+01:00[Europe/Berlin]',
    ],
    [
      '0 is midnight at the start of the day',
      'Europe/Berlin',
      berlinDate,
      0,
      '2025-03-12T00:00:00+01:00[Europe/Berlin]',
    ],
    [
      '23.75 is 23:45',
      'Europe/Berlin',
      berlinDate,
      23.75,
      '2025-03-12T23:45:00+01:00[Europe/Berlin]',
    ],
    [
      '24 is midnight at the start of the next day',
      'Europe/Berlin',
      berlinDate,
      24,
      '2025-03-13T00:00:00+01:00[Europe/Berlin]',
    ],
    [
      'minutes are rounded',
      'Europe/Berlin',
      berlinDate,
      9.1,
      '2025-03-12T09:06:00+01:00[Europe/Berlin]',
    ],
    [
      'a fraction rounding to 60 minutes is the next hour',
      'Europe/Berlin',
      berlinDate,
      23.999,
      '2025-03-13T00:00:00+01:00[Europe/Berlin]',
    ],
    [
      'values beyond the range are held to it',
      'Europe/Berlin',
      berlinDate,
      30,
      '2025-03-13T00:00:00+01:00[Europe/Berlin]',
    ],
    [
      'NaN counts as live',
      'Europe/Berlin',
      berlinDate,
      Number.NaN,
      '2025-03-12T14:07:33.25+01:00[Europe/Berlin]',
    ],
    // Spring forward: 02:00 → 03:00, so 02:30 does not exist and moves forward by the change.
    [
      'Berlin spring-forward day, 2.5',
      'Europe/Berlin',
      zdt('2026-03-29T00:10:00+01:00[Europe/Berlin]'),
      2.5,
      '2026-03-29T03:30:00+02:00[Europe/Berlin]',
    ],
    [
      'New York spring-forward day, 2.5',
      'America/New_York',
      zdt('2026-03-08T12:00:00-04:00[America/New_York]'),
      2.5,
      '2026-03-08T03:30:00-04:00[America/New_York]',
    ],
    [
      'Lord Howe half-hour spring forward, 2.25',
      'Australia/Lord_Howe',
      zdt('2026-10-04T09:00:00+11:00[Australia/Lord_Howe]'),
      2.25,
      '2026-10-04T02:45:00+11:00[Australia/Lord_Howe]',
    ],
    // Noon on the change day takes the summer offset whether the date was picked before or after the change.
    [
      'noon after a date picked before the change',
      'Europe/Berlin',
      zdt('2026-03-29T00:10:00+01:00[Europe/Berlin]'),
      12,
      '2026-03-29T12:00:00+02:00[Europe/Berlin]',
    ],
    [
      'noon after a date picked after the change',
      'Europe/Berlin',
      zdt('2026-03-29T20:00:00+02:00[Europe/Berlin]'),
      12,
      '2026-03-29T12:00:00+02:00[Europe/Berlin]',
    ],
    // Fall back: the repeated wall-clock time takes the earlier instant.
    [
      'Berlin fall-back day, 2.5',
      'Europe/Berlin',
      zdt('2026-10-25T12:00:00+01:00[Europe/Berlin]'),
      2.5,
      '2026-10-25T02:30:00+02:00[Europe/Berlin]',
    ],
    [
      'New York fall-back day, 1.5',
      'America/New_York',
      zdt('2026-11-01T12:00:00-05:00[America/New_York]'),
      1.5,
      '2026-11-01T01:30:00-04:00[America/New_York]',
    ],
    [
      'Lord Howe half-hour fall back, 1.75',
      'Australia/Lord_Howe',
      zdt('2026-04-05T12:00:00+10:30[Australia/Lord_Howe]'),
      1.75,
      '2026-04-05T01:45:00+11:00[Australia/Lord_Howe]',
    ],
    // The date is the selected date seen in the viewer's zone, not in UTC.
    [
      'Kolkata: the date is taken in the viewer zone',
      'Asia/Kolkata',
      at('2025-03-12T20:00:00Z'),
      9.25,
      '2025-03-13T09:15:00+05:30[Asia/Kolkata]',
    ],
    [
      'Kathmandu: the date is taken in the viewer zone',
      'Asia/Kathmandu',
      at('2025-03-12T20:00:00Z'),
      0.5,
      '2025-03-13T00:30:00+05:45[Asia/Kathmandu]',
    ],
  ])('%s', (_name, viewerZone, selectedDate, selectedTime, expected) => {
    const moment = composeEffectiveMoment({
      viewerZone,
      selectedDate,
      selectedTime,
      now: berlinNow,
    });
    expect(moment?.toString()).toBe(expected);
  });

  it('live, the clock time is read in the viewer zone', () => {
    const moment = composeEffectiveMoment({
      viewerZone: 'Asia/Kathmandu',
      selectedDate: zdt('2025-03-20T10:00:00+05:45[Asia/Kathmandu]'),
      now: at('2025-03-12T00:00:00Z'),
    });
    expect(moment?.toString()).toBe('2025-03-20T05:45:00+05:45[Asia/Kathmandu]');
  });

  it('gives nothing for a viewer zone or date that cannot be resolved', () => {
    expect(
      composeEffectiveMoment({ viewerZone: 'Unknown', selectedDate: berlinDate, now: berlinNow }),
    ).toBeUndefined();
    expect(
      composeEffectiveMoment({
        viewerZone: 'UTC',
        selectedDate: Number.NaN,
        selectedTime: 3,
        now: berlinNow,
      }),
    ).toBeUndefined();
  });

  it.each([
    [0, 0, 0, 0],
    [9.25, 9, 15, 0],
    [23.75, 23, 45, 0],
    [24, 0, 0, 1],
  ])('the selected time %f is %i:%i, %i days on', (t, hour, minute, addDays) => {
    expect(selectedTimeToClock(t)).toEqual({ hour, minute, addDays });
  });
});

describe('the day roll-over of the live view', () => {
  const zone = 'America/New_York';
  const justAfterMidnight = zdt('2025-03-13T00:00:05-04:00[America/New_York]');

  it.each<[string, string, string, Temporal.ZonedDateTime | number, string | undefined]>([
    [
      'today selected: moves into the new day',
      '2025-03-12T09:00:00-04:00[America/New_York]',
      '2025-03-12',
      justAfterMidnight,
      '2025-03-13T00:00:05-04:00[America/New_York]',
    ],
    [
      'a picked day stays',
      '2025-03-10T09:00:00-04:00[America/New_York]',
      '2025-03-12',
      justAfterMidnight,
      undefined,
    ],
    [
      'no change of date: nothing happens',
      '2025-03-12T09:00:00-04:00[America/New_York]',
      '2025-03-12',
      zdt('2025-03-12T23:59:55-04:00[America/New_York]'),
      undefined,
    ],
    [
      'a new UTC date is not a new viewer date',
      '2025-03-12T09:00:00-04:00[America/New_York]',
      '2025-03-12',
      at('2025-03-13T01:00:00Z'),
      undefined,
    ],
  ])('%s', (_name, selected, previousDateKey, now, expected) => {
    const result = dayRollOver({
      viewerZone: zone,
      selectedDate: zdt(selected),
      previousDateKey,
      now,
    });
    expect(result?.toString()).toBe(expected);
  });

  it('does nothing for a zone that cannot be resolved', () => {
    expect(
      dayRollOver({
        viewerZone: 'Unknown',
        selectedDate: 0,
        previousDateKey: '1970-01-01',
        now: at('2025-01-01T00:00:00Z'),
      }),
    ).toBeUndefined();
  });

  it('compares calendar days in the viewer zone', () => {
    expect(isSameDayIn(at('2025-03-12T01:00:00Z'), at('2025-03-12T23:00:00Z'), 'UTC')).toBe(true);
    expect(
      isSameDayIn(at('2025-03-12T01:00:00Z'), at('2025-03-12T23:00:00Z'), 'America/New_York'),
    ).toBe(false);
    expect(isSameDayIn(0, 0, 'Unknown')).toBe(false);
  });
});

describe('picking a calendar day', () => {
  it.each<
    [
      string,
      string,
      string | Temporal.PlainDate | { year: number; month: number; day: number },
      string | undefined,
    ]
  >([
    [
      'keeps the time of day',
      '2025-03-05T16:20:05.123+01:00[Europe/Berlin]',
      { year: 2025, month: 3, day: 20 },
      '2025-03-20T16:20:05+01:00[Europe/Berlin]',
    ],
    [
      'takes the offset in force on the picked day',
      '2025-03-05T16:20:05+01:00[Europe/Berlin]',
      Temporal.PlainDate.from('2025-07-01'),
      '2025-07-01T16:20:05+02:00[Europe/Berlin]',
    ],
    [
      'a kept time skipped on the picked day moves forward',
      '2026-03-22T02:30:00+01:00[Europe/Berlin]',
      '2026-03-29',
      '2026-03-29T03:30:00+02:00[Europe/Berlin]',
    ],
    [
      'keeps the Kathmandu wall clock',
      '2025-03-05T07:45:00+05:45[Asia/Kathmandu]',
      '2025-03-01',
      '2025-03-01T07:45:00+05:45[Asia/Kathmandu]',
    ],
    [
      'an impossible day gives nothing',
      '2025-03-05T16:20:05+01:00[Europe/Berlin]',
      { year: 2025, month: 2, day: 30 },
      undefined,
    ],
    [
      'an unreadable key gives nothing',
      '2025-03-05T16:20:05+01:00[Europe/Berlin]',
      '5 March',
      undefined,
    ],
  ])('%s', (_name, selected, day, expected) => {
    const selectedDate = zdt(selected);
    expect(pickDay({ viewerZone: selectedDate.timeZoneId, selectedDate, day })?.toString()).toBe(
      expected,
    );
  });
});

describe('the device date key of a date value', () => {
  it.each<[string, unknown, string, string | undefined]>([
    ['a plain date is kept in a zone far east', '2025-12-25', 'Pacific/Kiritimati', '2025-12-25'],
    ['a plain date is kept in a zone far west', '2025-12-25', 'Pacific/Pago_Pago', '2025-12-25'],
    ['a plain-date shape is kept even when no such day exists', '2025-13-45', 'UTC', '2025-13-45'],
    ['an instant in UTC, seen in Berlin', '2025-03-30T01:00:00Z', 'Europe/Berlin', '2025-03-30'],
    [
      'an instant in UTC, seen in Los Angeles',
      '2025-03-30T01:00:00Z',
      'America/Los_Angeles',
      '2025-03-29',
    ],
    ['an instant with an offset', '2025-03-30T01:00:00+05:30', 'UTC', '2025-03-29'],
    [
      'an instant with a 45-minute offset',
      '2025-03-30T00:30:00+05:45',
      'Asia/Kathmandu',
      '2025-03-30',
    ],
    [
      'a zone-annotated date-time',
      '2025-03-30T12:00:00[America/New_York]',
      'Asia/Tokyo',
      '2025-03-31',
    ],
    [
      'a date-time without offset is device-local',
      '2025-03-30T23:30:00',
      'Asia/Tokyo',
      '2025-03-30',
    ],
    ['a date-time with a space separator', '2025-03-30 23:30', 'Asia/Tokyo', '2025-03-30'],
    ['unreadable text stays unchanged', 'next Tuesday', 'UTC', 'next Tuesday'],
    ['a short date stays unchanged', '2025-3-5', 'UTC', '2025-3-5'],
    ['an empty text', '', 'UTC', undefined],
    ['a missing value', null, 'UTC', undefined],
    ['a number', 20250330, 'UTC', undefined],
    [
      'an unresolvable device zone keeps the text',
      '2025-03-30T01:00:00Z',
      'Unknown',
      '2025-03-30T01:00:00Z',
    ],
  ])('%s', (_name, value, deviceZone, expected) => {
    expect(deviceDateKeyOf(value, deviceZone)).toBe(expected);
  });
});

describe('the live moment in an hour that repeats', () => {
  // Both passes through the repeated wall-clock time, as instants.
  it.each([
    ['America/New_York', '2026-11-01T05:30:00Z', '2026-11-01T06:30:00Z'],
    ['Europe/Berlin', '2026-10-25T00:30:00Z', '2026-10-25T01:30:00Z'],
    ['Australia/Lord_Howe', '2026-04-04T14:45:00Z', '2026-04-04T15:15:00Z'],
  ])('in %s stands at the clock for both passes', (zone, first, second) => {
    for (const iso of [first, second]) {
      const clock = at(iso) + 250;
      const live = composeEffectiveMoment({ viewerZone: zone, selectedDate: clock, now: clock });
      expect(live?.epochMilliseconds).toBe(clock);
      expect(live?.timeZoneId).toBe(zone);
    }
    // Both instants read the same on the wall clock: the hour really repeats.
    const wall = (iso: string) => Temporal.Instant.from(iso).toZonedDateTimeISO(zone).toPlainTime();
    expect(wall(first).equals(wall(second))).toBe(true);
  });

  it('a chosen other day is still composed from the wall-clock time', () => {
    const clock = at('2026-10-25T01:30:00Z'); // second pass of 02:30 in Berlin
    const moment = composeEffectiveMoment({
      viewerZone: 'Europe/Berlin',
      selectedDate: at('2026-10-26T12:00:00Z'),
      now: clock,
    });
    expect(moment?.toString()).toBe('2026-10-26T02:30:00+01:00[Europe/Berlin]');
  });
});

describe('a selected time in an hour that repeats, with a preferred offset', () => {
  // 2.5 on Berlin's fall-back day: 02:30 at +02:00 first, then at +01:00; Lord Howe repeats
  // 01:30–02:00 at +11:00, then at +10:30.
  it.each([
    ['Europe/Berlin', '2026-10-25T12:00:00Z', 2.5, 60, '2026-10-25T02:30:00+01:00[Europe/Berlin]'],
    ['Europe/Berlin', '2026-10-25T12:00:00Z', 2.5, 120, '2026-10-25T02:30:00+02:00[Europe/Berlin]'],
    ['Europe/Berlin', '2026-10-25T12:00:00Z', 9, 60, '2026-10-25T09:00:00+01:00[Europe/Berlin]'],
    // An offset the wall-clock time never has is ignored.
    ['Europe/Berlin', '2026-10-25T12:00:00Z', 2.5, 300, '2026-10-25T02:30:00+02:00[Europe/Berlin]'],
    [
      'Australia/Lord_Howe',
      '2026-04-04T20:00:00Z',
      1.75,
      630,
      '2026-04-05T01:45:00+10:30[Australia/Lord_Howe]',
    ],
  ])('%s at %s, %s hours, offset %s: %s', (zone, date, time, offset, expected) => {
    const moment = composeEffectiveMoment({
      viewerZone: zone,
      selectedDate: at(date),
      selectedTime: time,
      preferredOffsetMinutes: offset,
      now: at(date),
    });
    expect(moment?.toString()).toBe(expected);
  });
});
