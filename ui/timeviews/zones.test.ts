import { describe, expect, it } from 'vitest';
import { Temporal } from 'temporal-polyfill';
import {
  dateKeyIn,
  dateKeyOf,
  epochMsOf,
  offsetMinutesAt,
  resolveZone,
  zoneLabel,
  zonedMoment,
} from './zones';

const at = (iso: string) => Temporal.Instant.from(iso).epochMilliseconds;

describe('zoned moments', () => {
  it.each([
    // instant, zone, wall clock, weekday (Mon 0), offset minutes
    ['2026-07-13T00:00:00Z', 'Asia/Kolkata', '2026-07-13 05:30:00', 0, 330],
    ['2026-07-13T00:00:00Z', 'Asia/Kathmandu', '2026-07-13 05:45:00', 0, 345],
    ['2026-07-13T00:00:00Z', 'Australia/Lord_Howe', '2026-07-13 10:30:00', 0, 630],
    ['2026-01-12T00:00:00Z', 'Australia/Lord_Howe', '2026-01-12 11:00:00', 0, 660],
    ['2026-07-13T03:59:59Z', 'America/New_York', '2026-07-12 23:59:59', 6, -240],
    ['2026-01-12T12:00:00Z', 'America/New_York', '2026-01-12 07:00:00', 0, -300],
    ['2026-03-29T00:59:59Z', 'Europe/Berlin', '2026-03-29 01:59:59', 6, 60],
    ['2026-03-29T01:00:00Z', 'Europe/Berlin', '2026-03-29 03:00:00', 6, 120],
    ['2026-07-13T00:00:00Z', 'UTC', '2026-07-13 00:00:00', 0, 0],
  ])('%s in %s reads %s', (iso, zone, wall, dayIndex, offset) => {
    const zm = zonedMoment(at(iso), zone);
    expect(zm).toBeDefined();
    const { year, month, day, hour, minute, second } = zm!;
    const text = `${dateKeyOf({ year, month, day })} ${[hour, minute, second].map((n) => String(n).padStart(2, '0')).join(':')}`;
    expect(text).toBe(wall);
    expect(zm!.dayIndex).toBe(dayIndex);
    expect(zm!.offsetMinutes).toBe(offset);
    expect(zm!.dateKey).toBe(wall.slice(0, 10));
  });

  it('reads the same instant from every kind of moment', () => {
    const iso = '2026-07-13T10:15:00Z';
    const kinds = [
      at(iso),
      new Date(iso),
      Temporal.Instant.from(iso),
      Temporal.Instant.from(iso).toZonedDateTimeISO('Asia/Tokyo'),
    ];
    for (const moment of kinds) expect(zonedMoment(moment, 'Asia/Kathmandu')?.hour).toBe(16);
  });

  it.each([
    ['ticks across a change to summer time', 'Europe/Berlin', '2026-03-29T00:58:00Z', 10_000, 30],
    ['ticks across a change back', 'America/New_York', '2026-11-01T05:58:00Z', 10_000, 30],
    ['a half-hour change', 'Australia/Lord_Howe', '2026-04-04T14:55:00Z', 10_000, 60],
    [
      'slider steps of a quarter hour across a change',
      'Europe/Berlin',
      '2026-10-25T00:00:00Z',
      900_000,
      12,
    ],
    ['steps back in time across a change', 'Europe/Berlin', '2026-03-29T01:40:00Z', -300_000, 20],
  ])('reads successive instants like the time-zone library: %s', (_name, zone, from, step, n) => {
    for (let i = 0; i < n; i++) {
      const ms = at(from) + i * step;
      const expected = Temporal.Instant.fromEpochMilliseconds(ms).toZonedDateTimeISO(zone);
      const zm = zonedMoment(ms, zone)!;
      expect([zm.hour, zm.minute, zm.offsetMinutes], new Date(ms).toISOString()).toEqual([
        expected.hour,
        expected.minute,
        expected.offsetNanoseconds / 60e9,
      ]);
    }
  });

  it('answers each instant afresh when the same zone is asked about several instants', () => {
    const zone = 'Europe/Berlin';
    expect(offsetMinutesAt(at('2026-01-10T12:00:00Z'), zone)).toBe(60);
    expect(offsetMinutesAt(at('2026-07-10T12:00:00Z'), zone)).toBe(120);
    expect(offsetMinutesAt(at('2026-01-10T12:00:00Z'), zone)).toBe(60);
    expect(dateKeyIn(at('2026-07-10T23:30:00Z'), zone)).toBe('2026-07-11');
  });

  it.each([
    ['Unknown'],
    [''],
    ['Mars/Olympus'],
    ['__proto__'],
    ['constructor'],
    [' Europe/Berlin'],
    ['+05:30'],
    ['-08:00'],
    ['2026-01-01T00:00:00+01:00[Europe/Berlin]'],
    ['europe/berlin'],
    ['EUROPE/BERLIN'],
    ['utc'],
    [null],
    [42],
  ])('the zone %j resolves to nothing without throwing', (zone) => {
    expect(resolveZone(zone)).toBeUndefined();
    expect(zonedMoment(0, zone as string)).toBeUndefined();
    expect(offsetMinutesAt(0, zone as string)).toBeUndefined();
  });

  it.each([[Number.NaN], [Infinity], [new Date('garbage')], [9e15], [null], [{}]])(
    'the moment %j resolves to nothing',
    (moment) => {
      expect(zonedMoment(moment as number, 'Europe/Berlin')).toBeUndefined();
    },
  );

  it('writes date keys zero-padded', () => {
    expect(dateKeyOf({ year: 2026, month: 3, day: 5 })).toBe('2026-03-05');
    expect(dateKeyOf({ year: 987, month: 12, day: 31 })).toBe('0987-12-31');
    expect(epochMsOf(new Date(1.7e12))).toBe(1.7e12);
  });

  it('labels a zone with spaces for underscores', () => {
    expect(zoneLabel('America/Argentina/Buenos_Aires')).toBe('America/Argentina/Buenos Aires');
  });
});

describe('IANA names', () => {
  it.each(['Europe/Berlin', 'America/New_York', 'Australia/Lord_Howe', 'UTC', 'Etc/GMT+5'])(
    '%s is a zone',
    (zone) => expect(resolveZone(zone)).toBe(zone),
  );
});
