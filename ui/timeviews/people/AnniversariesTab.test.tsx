import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceTimeZone, setNow } from '../../clock';
import type { User } from '../../api/records';
import { AnniversariesTab } from './AnniversariesTab';
import { joinDateText } from './peopleEntries';

beforeEach(() => at('2025-06-15T10:00:00+02:00', 'Europe/Berlin'));
afterEach(() => resetClock());

function at(iso: string, zone: string) {
  setNow(Date.parse(iso));
  setDeviceTimeZone(zone);
}

const person = (id: number, join_date: string | undefined, extra: Partial<User> = {}): User => ({
  id,
  display_name: `P${id}`,
  join_date,
  ...extra,
});

function cards(container: HTMLElement) {
  return [...container.querySelectorAll<HTMLElement>('.tab-card-item')].map((card) => ({
    name: card.querySelector('.tab-card-name')?.textContent,
    joined: card.querySelector('.tab-card-meta')?.textContent,
    label: card.querySelector('.tab-card-badge .tab-card-label')?.textContent,
    badge: (card.querySelector('.tab-badge-today') ?? card.querySelector('.tab-badge-days'))
      ?.textContent,
  }));
}

describe('AnniversariesTab', () => {
  it("lists today's anniversaries first, then by days to go, with labels and badges", () => {
    const { container } = render(
      <AnniversariesTab
        users={[
          person(1, '2021-06-20'),
          person(2, '2025-07-05'), // starts in 20 days
          person(3, '2024-06-15'), // one year ago today
          person(4, '2025-06-15'), // starts today
          person(5, '2019-08-22'),
          person(6, undefined),
        ]}
      />,
    );
    expect(cards(container)).toEqual([
      // On the day the label names the anniversary being celebrated; a first day has none.
      { name: 'P3 🎉', joined: '2024 Jun 15th', label: '1 year anniversary', badge: '🎊 Today!' },
      {
        name: 'P4 🎉',
        joined: '2025 Jun 15th',
        label: undefined,
        badge: '🎉 First Day!',
      },
      { name: 'P1', joined: '2021 Jun 20th', label: '4 years anniversary', badge: 'in 5 days' },
      { name: 'P2', joined: '2025 Jul 5th', label: 'New Joiner', badge: 'in 20 days' },
      { name: 'P5', joined: '2019 Aug 22nd', label: '6 years anniversary', badge: 'in 68 days' },
    ]);
  });

  it('puts people with completed years before newer ones on the same day', () => {
    const { container } = render(
      <AnniversariesTab
        users={[
          person(1, '2025-06-16'),
          person(2, '2023-06-16'),
          person(3, '2026-06-16'),
          person(4, '2020-06-16'),
        ]}
      />,
    );
    // P2 and P4 have completed years; P1 starts tomorrow, P3 a year later.
    expect(cards(container).map((c) => `${c.name}: ${c.label}, ${c.badge}`)).toEqual([
      'P2: 2 years anniversary, in 1 day',
      'P4: 5 years anniversary, in 1 day',
      'P1: New Joiner, in 1 day',
      'P3: New Joiner, in 1 day',
    ]);
  });

  it.each([
    // case, now, device zone, join date, joined text, badge
    [
      'west of UTC, the evening before',
      '2025-03-14T20:00:00-05:00',
      'America/Chicago',
      '2020-03-15',
      '2020 Mar 15th',
      'in 1 day',
    ],
    [
      'west of UTC, on the day',
      '2025-03-15T20:00:00-05:00',
      'America/Chicago',
      '2020-03-15',
      '2020 Mar 15th',
      '🎊 Today!',
    ],
    [
      'a date-time read in the device zone',
      '2025-03-13T12:00:00-05:00',
      'America/Chicago',
      '2020-03-15T02:00:00Z',
      '2020 Mar 14th',
      'in 1 day',
    ],
    [
      '29 February the day before 1 March of a common year',
      '2025-02-28T12:00:00Z',
      'UTC',
      '2020-02-29',
      '2020 Feb 29th',
      'in 1 day',
    ],
    [
      '29 February in a leap year',
      '2028-02-29T12:00:00Z',
      'UTC',
      '2020-02-29',
      '2020 Feb 29th',
      '🎊 Today!',
    ],
    // The anniversary never matches in a common year, so on 1 March it counts to next year's.
    [
      '29 February on 1 March of a common year',
      '2025-03-01T12:00:00Z',
      'UTC',
      '2020-02-29',
      '2020 Feb 29th',
      'in 365 days',
    ],
  ])('reads the calendar: %s', (_case, nowIso, zone, joinDate, joined, badge) => {
    at(nowIso, zone);
    const { container } = render(<AnniversariesTab users={[person(1, joinDate)]} />);
    expect(cards(container)[0]).toMatchObject({ joined, badge });
  });

  it('counts an anniversary at exactly local midnight to the same day', () => {
    at('2025-06-16T00:00:00+02:00', 'Europe/Berlin');
    const { container } = render(<AnniversariesTab users={[person(1, '2020-06-16')]} />);
    // At the very start of the day the anniversary's start is not before now.
    expect(cards(container)[0]).toMatchObject({ badge: '🎊 Today!', label: '5 years anniversary' });
  });

  it('warns about an unreadable join date and leaves only that person out', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { container } = render(
      <AnniversariesTab users={[person(7, 'someday'), person(8, '2022-01-01')]} />,
    );
    expect(warn).toHaveBeenCalledWith('Invalid join_date for user 7: someday');
    expect(cards(container).map((c) => c.name)).toEqual(['P8']);
  });

  it('shows every person, with no limit, and the name and picture fallbacks', () => {
    const users = Array.from({ length: 8 }, (_, i) => person(i + 1, `2020-07-0${i + 1}`));
    users[0] = {
      id: 1,
      display_name: '',
      name: 'Named',
      image_32: 'https://x.test/p.png',
      join_date: '2020-07-01',
    };
    const { container } = render(<AnniversariesTab users={users} />);
    expect(cards(container)).toHaveLength(8);
    expect(cards(container)[0].name).toBe('Named');
    const avatar = container.querySelector('.tab-card-avatar') as HTMLImageElement;
    expect(avatar).toHaveAttribute('src', 'https://x.test/p.png');
    expect(avatar.width).toBe(40);
  });

  it.each([
    [
      [person(1, undefined)],
      'No upcoming work anniversaries found',
      '1 team member missing join date information',
    ],
    [
      [person(1, ''), person(2, undefined)],
      'No upcoming work anniversaries found',
      '2 team members missing join date information',
    ],
    [[], 'No upcoming work anniversaries', 'Add team members to see their anniversaries'],
    // An unreadable date is not a missing one.
    [
      [person(1, 'garbage')],
      'No upcoming work anniversaries',
      'Add team members to see their anniversaries',
    ],
  ])('shows the empty state for %j', (users, title, subtitle) => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    const { container } = render(<AnniversariesTab users={users} />);
    expect(container.querySelector('.empty-state-title')).toHaveTextContent(title);
    expect(container.querySelector('.empty-state-subtitle')).toHaveTextContent(subtitle);
  });
});

describe('join-date text', () => {
  it.each([
    ['2020-03-15', '2020 Mar 15th'],
    ['2021-01-01', '2021 Jan 1st'],
    ['2019-08-22', '2019 Aug 22nd'],
    ['2018-11-23', '2018 Nov 23rd'],
    ['2017-12-31', '2017 Dec 31st'],
    ['2016-05-11', '2016 May 11th'],
    ['2016-05-12', '2016 May 12th'],
    ['2016-05-13', '2016 May 13th'],
    ['2016-05-04', '2016 May 4th'],
    ['2016-05-20', '2016 May 20th'],
    ['2016-05-30', '2016 May 30th'],
  ])('%s is %s', (date, text) => {
    expect(joinDateText(date)).toBe(text);
  });
});
