import { describe, expect, it } from 'vitest';
import type { Holiday, User } from '../../session/api';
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
    // The entry keeps its first record's region: none.
    expect(entries[2].subdivision_aliases).toBeUndefined();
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
        h('2025-08-17', 'Nobody day', { subdivision_alias: '' , subdivision: '' }),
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
      [h('2025-03-03', 'Carnival'), h('2025-02-28', 'Carnival'), h('2025-03-02', 'Carnival'), h('2025-03-01', 'Carnival')],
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
    // The range runs from the first listed date to the last listed one.
    expect(holidayDateLine(entries[0])).toBe('Monday, Mar 3, 2025 - Saturday, Mar 1, 2025');
  });

  it('sorts by date and keeps the creation order of equal dates', () => {
    const entries = buildHolidayEntries(
      [h('2025-04-01', 'B'), h('2025-03-20', 'A'), h('2025-04-01', 'C', { country_code: 'FR' }), h('2025-04-01', 'D')],
      [],
      TODAY,
    );
    expect(entries.map((e) => e.name)).toEqual(['A', 'B', 'C', 'D']);
  });

  it('skips records without a readable date and tolerates junk in the lists', () => {
    const junk = [null, 42, h('2025-02-30', 'Bad'), h('', 'Empty'), { name: 'Undated' }, h('2025-03-05', 'Good')];
    const entries = buildHolidayEntries(junk as Holiday[], [null, 7] as unknown as User[], TODAY);
    expect(entries.map((e) => e.name)).toEqual(['Good']);
    expect(entries[0].userCount).toBe(0);
    expect(buildHolidayEntries(null, null, TODAY)).toEqual([]);
  });
});
