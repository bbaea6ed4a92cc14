import { describe, expect, it } from 'vitest';
import { DefaultWorkingHours } from '../workingHours';
import { memberDaysOff, sharedHourParticipants, sharedSpanLines } from './participants';

const collator = new Intl.Collator('en');
const ms = (iso: string) => Date.parse(iso);

describe('days off of a member', () => {
  const holidays = {
    holidays: [
      { date: '2026-12-25', name: 'Christmas Day', country: 'United Kingdom' },
      {
        date: '2026-11-30',
        name: "St Andrew's Day",
        country: 'United Kingdom',
        subdivision: 'SCT',
      },
      {
        date: '2026-07-12',
        name: 'Battle of the Boyne',
        country: 'United Kingdom',
        subdivision_alias: 'Northern Ireland',
      },
      { date: '2026-12-26', name: 'St Stephen', country: 'Germany' },
      { date: 'not a date', name: 'Junk', country: 'United Kingdom' },
    ],
  };
  it.each([
    ['a country-wide holiday of their country', { country: 'United Kingdom' }, ['2026-12-25']],
    [
      'a regional holiday of their region code',
      { country: 'United Kingdom', admin1code: 'SCT' },
      ['2026-12-25', '2026-11-30'],
    ],
    [
      'a regional holiday given by region name',
      { country: 'United Kingdom', admin1code: 'Northern Ireland' },
      ['2026-12-25', '2026-07-12'],
    ],
    ['no country: none', { admin1code: 'SCT' }, []],
    ['another country only its own', { country: 'Germany', admin1code: 'SCT' }, ['2026-12-26']],
  ])('%s', (_name, user, expected) => {
    expect([...memberDaysOff(user, holidays)].sort()).toEqual([...expected].sort());
  });
});

describe('participants of the search', () => {
  const users = [
    { id: 1, display_name: 'Maya Okafor', timezone: 'Europe/London', country: 'United Kingdom' },
    { id: 2, display_name: 'Aiko Sato', timezone: 'Asia/Tokyo', country: 'Japan' },
    { id: 3, display_name: 'No Zone' },
    { id: 4, display_name: 'Ravi Menon', timezone: 'Asia/Kolkata' },
  ];
  const ownHours = { monday: [{ start: '07:00', end: '11:00' }] };
  const zoneHours = { monday: [{ start: '10:00', end: '12:00' }] };

  it('are the chosen members with a zone, then the chosen zones, each with the row’s schedule', () => {
    const found = sharedHourParticipants({
      users,
      selectedUsers: new Set([1, 2, 3]),
      selectedTimezones: new Set(['Asia/Kolkata']),
      currentUserId: 2,
      userWorkingHours: [{ workspace_user: 2, working_hours: ownHours }],
      timezoneWorkingHours: [
        { timezone: 'Europe/London', working_hours: zoneHours },
        { timezone: 'Asia/Kolkata', working_hours: zoneHours },
      ],
      holidaysData: { holidays: [{ date: '2026-12-25', country: 'United Kingdom' }] },
      collator,
    });
    expect(found.map((p) => [p.name, p.zone, p.schedule])).toEqual([
      ['Aiko Sato', 'Asia/Tokyo', ownHours],
      ['Maya Okafor', 'Europe/London', zoneHours],
      ['Asia/Kolkata', 'Asia/Kolkata', zoneHours],
    ]);
    expect([...(found[1].daysOff ?? [])]).toEqual(['2026-12-25']);
  });

  it('a chosen zone without hours of its own keeps the default schedule', () => {
    const [zone] = sharedHourParticipants({
      users,
      selectedUsers: new Set(),
      selectedTimezones: new Set(['Asia/Kolkata']),
      collator,
    });
    expect(zone.schedule).toBe(DefaultWorkingHours);
  });
});

describe('the lines copied for a span', () => {
  const people = [
    { name: 'Maya Okafor', zone: 'Europe/London', schedule: {} },
    { name: 'Aiko Sato', zone: 'Asia/Tokyo', schedule: {} },
    { name: 'Ravi Menon', zone: 'Asia/Kathmandu', schedule: {} },
  ];
  it.each([
    [
      'each on their own clock and date',
      { start: ms('2026-12-17T14:00:00Z'), end: ms('2026-12-17T15:00:00Z') },
      [
        'Maya Okafor — Thu 17 Dec 14:00–15:00, Europe/London',
        'Aiko Sato — Thu 17 Dec 23:00–24:00, Asia/Tokyo',
        'Ravi Menon — Thu 17 Dec 19:45–20:45, Asia/Kathmandu',
      ],
    ],
    [
      'a span running into the next local day names it',
      { start: ms('2026-12-17T14:30:00Z'), end: ms('2026-12-17T15:30:00Z') },
      [
        'Maya Okafor — Thu 17 Dec 14:30–15:30, Europe/London',
        'Aiko Sato — Thu 17 Dec 23:30–Fri 18 Dec 00:30, Asia/Tokyo',
        'Ravi Menon — Thu 17 Dec 20:15–21:15, Asia/Kathmandu',
      ],
    ],
  ])('%s', (_name, span, lines) => {
    expect(sharedSpanLines(people, span)).toEqual(lines);
  });
});
