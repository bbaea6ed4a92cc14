import { render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { resetClock, setDeviceTimeZone, setNow } from '../../clock';
import type { Holiday, User } from '../../api/records';
import { HolidaysTab } from './HolidaysTab';

afterEach(() => resetClock());

function at(iso: string, zone: string) {
  setNow(Date.parse(iso));
  setDeviceTimeZone(zone);
}

const de = (date: string, name: string, extra: Partial<Holiday> = {}): Holiday => ({
  date,
  name,
  country: 'Germany',
  country_code: 'DE',
  ...extra,
});

const user = (id: number, extra: Partial<User>): User => ({ id, display_name: `U${id}`, ...extra });

function cards(container: HTMLElement) {
  return [...container.querySelectorAll<HTMLElement>('.holiday-card-item')];
}

function cardTexts(card: HTMLElement) {
  return {
    name: card.querySelector('.tab-card-name > span')?.textContent,
    today: card.querySelector('.tab-badge-today')?.textContent ?? null,
    days: card.querySelector('.tab-badge-days')?.textContent ?? null,
    lines: [...card.querySelectorAll('.tab-card-meta')].map((line) => line.textContent),
  };
}

describe('HolidaysTab lists', () => {
  it("shows today's holiday first with 'Today' and no days badge, then the upcoming ones under a title", () => {
    at('2025-12-25T10:00:00+01:00', 'Europe/Berlin');
    const { container } = render(
      <HolidaysTab
        holidays={[de('2025-12-26', 'Second Christmas Day'), de('2025-12-25', 'Christmas Day')]}
        users={[
          user(1, { country: 'Germany' }),
          user(2, { country: 'Germany' }),
          user(3, { country: 'France' }),
        ]}
      />,
    );
    const lists = container.querySelectorAll('.tab-card-list');
    expect(lists).toHaveLength(2);
    expect(cardTexts(cards(lists[0] as HTMLElement)[0])).toEqual({
      name: 'Christmas Day',
      today: 'Today',
      days: null,
      lines: ['Germany', '2 people', 'Thursday, Dec 25, 2025'],
    });
    expect(within(lists[1] as HTMLElement).getByText('Upcoming Holidays')).toHaveClass(
      'tab-section-title',
    );
    expect(cardTexts(cards(lists[1] as HTMLElement)[0])).toMatchObject({
      name: 'Second Christmas Day',
      today: null,
      days: 'in 1 day',
    });
  });

  it('shows no title without a holiday today, and only the next three', () => {
    at('2025-01-02T09:00:00Z', 'UTC');
    const { container } = render(
      <HolidaysTab
        holidays={[
          de('2025-01-01', 'New Year (past)'),
          de('2025-04-18', 'Good Friday'),
          de('2025-01-06', 'Epiphany'),
          de('2025-04-21', 'Easter Monday'),
          de('2025-05-01', 'Labour Day'),
          de('2025-05-29', 'Ascension Day'),
        ]}
        users={[]}
      />,
    );
    expect(screen.queryByText('Upcoming Holidays')).toBeNull();
    expect(container.querySelectorAll('.tab-card-list')).toHaveLength(1);
    expect(cards(container).map((c) => cardTexts(c).name)).toEqual([
      'Epiphany',
      'Good Friday',
      'Easter Monday',
    ]);
    expect(cards(container).map((c) => cardTexts(c).days)).toEqual([
      'in 4 days',
      'in 106 days',
      'in 109 days',
    ]);
  });

  it('shows a three-day holiday that began yesterday as the range from today, marked today', () => {
    at('2025-05-02T12:00:00Z', 'UTC');
    const { container } = render(
      <HolidaysTab
        holidays={[
          de('2025-05-01', 'Festival'),
          de('2025-05-02', 'Festival'),
          de('2025-05-03', 'Festival'),
        ]}
        users={[]}
      />,
    );
    expect(cards(container)).toHaveLength(1);
    expect(cardTexts(cards(container)[0])).toMatchObject({
      today: 'Today',
      days: null,
      lines: ['Germany', '0 people', 'Friday, May 2, 2025 - Saturday, May 3, 2025'],
    });
  });

  it.each([
    // Shortly after midnight on the day clocks go back: the day has 25 hours.
    [
      'the day clocks go back',
      '2025-10-26T00:30:00+02:00',
      'Europe/Berlin',
      '2025-10-26',
      '2025-10-27',
    ],
    // Six hours behind UTC, late in the evening: UTC is already on the next day.
    [
      'a zone west of UTC',
      '2025-12-24T22:00:00-06:00',
      'America/Chicago',
      '2025-12-24',
      '2025-12-25',
    ],
  ])('counts calendar days on %s', (_case, nowIso, zone, today, tomorrow) => {
    at(nowIso, zone);
    const { container } = render(
      <HolidaysTab holidays={[de(tomorrow, 'Tomorrow'), de(today, 'Today holiday')]} users={[]} />,
    );
    const [first, second] = cards(container).map(cardTexts);
    expect(first).toMatchObject({ name: 'Today holiday', today: 'Today', days: null });
    expect(second).toMatchObject({ name: 'Tomorrow', days: 'in 1 day' });
  });

  it('shows the empty state when nothing is today or later', () => {
    at('2025-06-01T12:00:00Z', 'UTC');
    const { container } = render(
      <HolidaysTab
        holidays={[de('2025-05-01', 'Labour Day'), de('not a date', 'Broken')]}
        users={[]}
      />,
    );
    expect(container.querySelector('.empty-state')).toHaveTextContent('No upcoming holidays');
    expect(container.querySelector('.tab-card-list')).toBeNull();
  });
});

describe('HolidaysTab cards', () => {
  it('names the region after the country, preferring its alias, and counts people', () => {
    at('2025-01-01T08:00:00Z', 'UTC');
    const { container } = render(
      <HolidaysTab
        holidays={[
          de('2025-01-06', 'Epiphany', { subdivision: 'BY', subdivision_alias: 'Bavaria' }),
          de('2025-01-07', 'Region day', { subdivision: 'BW' }),
          { date: '2025-01-08', name: 'No flag day', country: 'Nowhere' },
        ]}
        users={[user(1, { admin1code: 'BY' })]}
      />,
    );
    expect(cards(container).map((c) => cardTexts(c).lines)).toEqual([
      ['Germany - Bavaria', '1 person', 'Monday, Jan 6, 2025'],
      ['Germany - BW', '0 people', 'Tuesday, Jan 7, 2025'],
      ['Nowhere', '0 people', 'Wednesday, Jan 8, 2025'],
    ]);
    const flags = cards(container).map(
      (c) => c.querySelector('.holiday-flag-column img')?.getAttribute('src') ?? null,
    );
    expect(flags).toEqual(['/flags/4x3/de.svg', '/flags/4x3/de.svg', null]);
  });

  it('draws the flag of a UK nation for a GB regional holiday', () => {
    at('2025-11-01T08:00:00Z', 'Europe/London');
    const { container } = render(
      <HolidaysTab
        holidays={[
          {
            date: '2025-11-30',
            name: "St Andrew's Day",
            subdivision: 'SCT',
            country: 'United Kingdom',
            country_code: 'GB',
          },
        ]}
        users={[]}
      />,
    );
    expect(container.querySelector('.holiday-flag-column img')).toHaveAttribute(
      'src',
      '/flags/4x3/gb-sct.svg',
    );
  });
});
