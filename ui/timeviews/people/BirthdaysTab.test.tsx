import { render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { resetClock, setDeviceTimeZone, setNow } from '../../clock';
import type { User } from '../../api/records';
import { BirthdaysTab } from './BirthdaysTab';

beforeEach(() => at('2025-06-15T10:00:00+02:00', 'Europe/Berlin'));
afterEach(() => resetClock());

function at(iso: string, zone: string) {
  setNow(Date.parse(iso));
  setDeviceTimeZone(zone);
}

const person = (id: number, month?: number, day?: number): User => ({
  id,
  display_name: `P${id}`,
  birthday_month: month,
  birthday_day: day,
});

function cards(container: HTMLElement) {
  return [...container.querySelectorAll<HTMLElement>('.tab-card-item')].map((card) => ({
    name: card.querySelector('.tab-card-name')?.textContent,
    label: card.querySelector('.tab-card-badge .tab-card-label')?.textContent,
    badge: (card.querySelector('.tab-badge-today') ?? card.querySelector('.tab-badge-days'))
      ?.textContent,
  }));
}

describe('BirthdaysTab', () => {
  it("shows today's birthday with its badge, counts yesterday's to next year, and keeps the five nearest", () => {
    const { container } = render(
      <BirthdaysTab
        users={[
          person(1, 6, 14), // yesterday
          person(2, 12, 1),
          person(3, 6, 15), // today
          person(4, 6, 16),
          person(5, 7, 1),
          person(6, 6, 16), // ties with P4 and stays after it
          person(7, 9, 9),
          person(8, 1, 1),
        ]}
      />,
    );
    expect(cards(container)).toEqual([
      { name: 'P3 🎉', label: 'June 15', badge: '🎂 Today!' },
      { name: 'P4', label: 'June 16', badge: 'in 1 day' },
      { name: 'P6', label: 'June 16', badge: 'in 1 day' },
      { name: 'P5', label: 'July 1', badge: 'in 16 days' },
      { name: 'P7', label: 'September 9', badge: 'in 86 days' },
    ]);
    // P2 (in 169 days), P8 (in 200) and P1 (in 364) are left out.
  });

  it.each([
    // case, now, device zone, month, day, badge
    [
      '29 February on 28 February of a common year',
      '2025-02-28T12:00:00Z',
      'UTC',
      2,
      29,
      'in 1 day',
    ],
    ['29 February on 1 March of a common year', '2025-03-01T12:00:00Z', 'UTC', 2, 29, '🎂 Today!'],
    ['29 February in a leap year', '2028-02-29T12:00:00Z', 'UTC', 2, 29, '🎂 Today!'],
    [
      '29 February the day after, in a leap year',
      '2028-03-01T12:00:00Z',
      'UTC',
      2,
      29,
      'in 365 days',
    ],
    [
      'west of UTC, while UTC is already on the day',
      '2025-06-14T22:00:00-05:00',
      'America/Chicago',
      6,
      15,
      'in 1 day',
    ],
    ['new year', '2025-12-31T23:59:00+01:00', 'Europe/Berlin', 1, 1, 'in 1 day'],
  ])('reads the calendar: %s', (_case, nowIso, zone, month, day, badge) => {
    at(nowIso, zone);
    const { container } = render(<BirthdaysTab users={[person(1, month, day)]} />);
    expect(cards(container)[0].badge).toBe(badge);
  });

  it('names a 29 February birthday as it is', () => {
    const { container } = render(<BirthdaysTab users={[person(1, 2, 29)]} />);
    expect(cards(container)[0].label).toBe('February 29');
  });

  it('leaves out birthdays that name no day of the year without failing', () => {
    const users = [
      person(1, 13, 1),
      person(2, 5, 40),
      { ...person(3), birthday_month: 'x', birthday_day: 3 },
      person(4, 7, 4),
    ];
    const { container } = render(<BirthdaysTab users={users as User[]} />);
    expect(cards(container).map((c) => c.name)).toEqual(['P4']);
  });

  it.each([
    [[person(1)], 'No upcoming birthdays found', '1 team member missing birthday information'],
    [
      [person(1, 0, 5), person(2, 5)],
      'No upcoming birthdays found',
      '2 team members missing birthday information',
    ],
    [[], 'No upcoming birthdays', 'Add team members to see their birthdays'],
  ])('shows the empty state for %j', (users, title, subtitle) => {
    const { container } = render(<BirthdaysTab users={users} />);
    expect(container.querySelector('.empty-state-title')).toHaveTextContent(title);
    expect(container.querySelector('.empty-state-subtitle')).toHaveTextContent(subtitle);
  });
});
