import { Temporal } from 'temporal-polyfill';
import { describe, expect, it } from 'vitest';
import {
  anniversaryLabel,
  buildAnniversaryEntries,
  buildBirthdayEntries,
  countMissingBirthdays,
} from './peopleEntries';

const ZONE = 'Europe/Berlin';
const clock = {
  nowMs: Temporal.ZonedDateTime.from('2026-06-15T10:00:00+02:00[Europe/Berlin]').epochMilliseconds,
  zone: ZONE,
};

describe('birthdays that are not a day of the year', () => {
  it.each([
    ['month 13', { birthday_month: 13, birthday_day: 1 }],
    ['day 32', { birthday_month: 1, birthday_day: 32 }],
    ['a month "x"', { birthday_month: 'x', birthday_day: 1 }],
    ['day 0', { birthday_month: 5, birthday_day: 0 }],
  ])('%s counts as missing information', (_name, birthday) => {
    const users = [
      { id: 1, ...birthday },
      { id: 2, birthday_month: 6, birthday_day: 20 },
    ];
    expect(countMissingBirthdays(users as never)).toBe(1);
    expect(buildBirthdayEntries(users as never, clock).map((entry) => entry.id)).toEqual([2]);
  });
});

describe('the anniversary label', () => {
  function labelFor(joinDate: string): string {
    const [entry] = buildAnniversaryEntries([{ id: 1, join_date: joinDate }], clock);
    return anniversaryLabel(entry.yearsAtCompany, entry.isAnniversaryToday);
  }

  it.each([
    ['3 years completed today', '2023-06-15', '3 years anniversary'],
    ['1 year completed today', '2025-06-15', '1 year anniversary'],
    ['a first day', '2026-06-15', ''],
    ['3 years completed yesterday', '2023-06-14', '4 years anniversary'],
    ['2 years completed tomorrow', '2024-06-16', '2 years anniversary'],
    ['a start tomorrow', '2026-06-16', 'New Joiner'],
  ])('with %s reads %j', (_name, joinDate, label) => {
    expect(labelFor(joinDate)).toBe(label);
  });
});
