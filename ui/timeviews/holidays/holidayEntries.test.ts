import { describe, expect, it } from 'vitest';
import type { Holiday, User } from '../../api/records';
import { buildHolidayEntries, holidayDateLine } from './holidayEntries';

const TODAY = { year: 2025, month: 3, day: 1 };

const h = (date: string, name: string, extra: Partial<Holiday> = {}): Holiday => ({
  date,
  name,
  country: 'Germany',
  country_code: 'DE',
  ...extra,
});

describe('holiday entries', () => {
  it('groups by country, name and region code; an alias-only region shares the country-wide entry', () => {
    const entries = buildHolidayEntries(
      [
        h('2025-03-08', "Women's Day", { subdivision: 'BE' }),
        h('2025-03-08', "Women's Day", { subdivision: 'MV' }),
        h('2025-05-01', 'Labour Day'),
        h('2025-05-01', 'Labour Day', { subdivision_alias: 'Saxony' }),
        h('2025-05-01', 'Labour Day', { country: 'Austria', country_code: 'AT' }),
      ],
      [],
      TODAY,
    );
    expect(entries.map((e) => [e.id, e.dates ?? null])).toEqual([
      ["DE-Women's Day-BE", null],
      ["DE-Women's Day-MV", null],
      ['DE-Labour Day', ['2025-05-01', '2025-05-01']],
      ['AT-Labour Day', null],
    ]);
    // The entry keeps its first record's region (none), and one day is not shown as a range.
    expect(entries[2].subdivision_aliases).toBeUndefined();
    expect(holidayDateLine(entries[2])).toBe('Thursday, May 1, 2025');
  });

  it('counts a regional holiday by admin1code alone and a national one by country', () => {
    const users: User[] = [
      { id: 1, country: 'Germany', admin1code: 'BY' },
      { id: 2, country: 'Austria', admin1code: 'BY' }, // region code matches, country does not
      { id: 3, country: 'Germany', admin1code: 'BE' },
      { id: 4, country: 'Germany', admin1code: '' },
      { id: 5, country: 'Germany' },
    ];
    const entries = buildHolidayEntries(
      [
        h('2025-08-15', 'Assumption', { subdivision: 'BY' }),
        h('2025-08-16', 'Alias day', { subdivision_alias: 'BE' }),
        h('2025-08-17', 'Nobody day', { subdivision_alias: '', subdivision: '' }),
        h('2025-10-03', 'Unity Day'),
      ],
      users,
      TODAY,
    );
    expect(entries.map((e) => [e.name, e.userCount])).toEqual([
      ['Assumption', 2],
      ['Alias day', 1],
      ['Nobody day', 4],
      ['Unity Day', 4],
    ]);
  });

  it('takes the earliest date that is not past, whatever the record order, and lists the dates as given', () => {
    const entries = buildHolidayEntries(
      [
        h('2025-03-03', 'Carnival'),
        h('2025-02-28', 'Carnival'),
        h('2025-03-02', 'Carnival'),
        h('2025-03-01', 'Carnival'),
      ],
      [],
      TODAY,
    );
    expect(entries).toHaveLength(1);
    expect(entries[0]).toMatchObject({
      date: '2025-03-01',
      dates: ['2025-03-03', '2025-03-02', '2025-03-01'],
      daysUntil: 0,
      isToday: true,
    });
    expect(holidayDateLine(entries[0])).toBe('Saturday, Mar 1, 2025 - Monday, Mar 3, 2025');
  });

  it("keeps next year's date of a holiday out of this year's entry, in either record order", () => {
    for (const records of [
      [
        h('2025-12-25', 'Christmas Day'),
        h('2025-12-26', 'Christmas Day'),
        h('2026-12-25', 'Christmas Day'),
      ],
      [
        h('2026-12-25', 'Christmas Day'),
        h('2025-12-26', 'Christmas Day'),
        h('2025-12-25', 'Christmas Day'),
      ],
    ]) {
      const [entry] = buildHolidayEntries(records, [], TODAY);
      expect(entry.date).toBe('2025-12-25');
      expect(holidayDateLine(entry)).toBe('Thursday, Dec 25, 2025 - Friday, Dec 26, 2025');
    }
    const [single] = buildHolidayEntries(
      [h('2025-10-03', 'Unity Day'), h('2026-10-03', 'Unity Day')],
      [],
      TODAY,
    );
    expect(single.dates).toBeUndefined();
    expect(holidayDateLine(single)).toBe('Friday, Oct 3, 2025');
  });

  it('sorts by date and keeps the creation order of equal dates', () => {
    const entries = buildHolidayEntries(
      [
        h('2025-04-01', 'B'),
        h('2025-03-20', 'A'),
        h('2025-04-01', 'C', { country_code: 'FR' }),
        h('2025-04-01', 'D'),
      ],
      [],
      TODAY,
    );
    expect(entries.map((e) => e.name)).toEqual(['A', 'B', 'C', 'D']);
  });

  it('skips records without a readable date and tolerates junk in the lists', () => {
    const junk = [
      null,
      42,
      h('2025-02-30', 'Bad'),
      h('', 'Empty'),
      { name: 'Undated' },
      h('2025-03-05', 'Good'),
    ];
    const entries = buildHolidayEntries(junk as Holiday[], [null, 7] as unknown as User[], TODAY);
    expect(entries.map((e) => e.name)).toEqual(['Good']);
    expect(entries[0].userCount).toBe(0);
    expect(buildHolidayEntries(null, null, TODAY)).toEqual([]);
  });
});
