import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceTimeZone, setNow } from '../../clock';
import type { DstData, DstTransition, User } from '../../api/records';
import { FakeShell, setShell } from '../../shell';
import { DstTab } from './DstTab';
import { dstDashboardUrl, dstZoneLabel } from './dstEntries';

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  setShell(shell);
  setNow(Date.parse('2025-03-08T12:00:00Z'));
  setDeviceTimeZone('UTC');
});

afterEach(() => {
  setShell(null);
  resetClock();
});

const data = (transitions: Record<string, DstTransition[]>): DstData => ({
  timezone_transitions: transitions,
});

function rows(container: HTMLElement) {
  return [...container.querySelectorAll<HTMLElement>('.tab-card-item')].map((card) => {
    const badge = card.querySelector('.dst-badge')!;
    return {
      zone: card.querySelector('.tab-card-name > span')?.textContent,
      direction: `${badge.textContent} ${badge.className}`,
      hours: card.querySelector('.tab-card-name .tab-card-label')?.textContent ?? null,
      lines: [...card.querySelectorAll('.tab-card-meta')].map((line) => line.textContent),
      days: card.querySelector('.tab-badge-days')?.textContent ?? null,
    };
  });
}

describe('DstTab rows', () => {
  it('shows zone, direction, size, people, date and days to go', () => {
    const users: User[] = [
      { id: 1, timezone: 'America/New_York' },
      { id: 2, timezone: 'America/New_York' },
      { id: 3, timezone: 'Europe/Berlin' },
      { id: 4, timezone: 'america/new_york' }, // not exactly the zone name
    ];
    const { container } = render(
      <DstTab
        workspaceId={101}
        users={users}
        dstData={data({
          'America/New_York': [{ date: '2025-03-09', is_dst_start: true, hour_change: 1 }],
          'Europe/Berlin': [{ date: '2025-03-30', is_dst_start: true, hour_change: 1 }],
          'Australia/Lord_Howe': [{ date: '2025-04-06', is_dst_start: false, hour_change: -0.5 }],
        })}
      />,
    );
    expect(rows(container)).toEqual([
      {
        zone: 'New York',
        direction: 'Forward tab-badge dst-badge dst-badge-forward',
        hours: '1 hour',
        lines: ['2 users', 'Sunday, March 9, 2025'],
        days: 'In 1 day',
      },
      {
        zone: 'Berlin',
        direction: 'Forward tab-badge dst-badge dst-badge-forward',
        hours: '1 hour',
        lines: ['1 user', 'Sunday, March 30, 2025'],
        days: 'In 22 days',
      },
      {
        zone: 'Lord Howe',
        direction: 'Back tab-badge dst-badge dst-badge-back',
        hours: '0.5 hour',
        lines: ['0 users', 'Sunday, April 6, 2025'],
        days: 'In 29 days',
      },
    ]);
  });

  it.each([
    ['tomorrow', '2025-03-09', 'In 1 day'],
    ['today', '2025-03-08', 'In 0 days'],
    ['yesterday', '2025-03-07', null],
    ['an unreadable date', 'soon', null],
  ])('gives a transition %s the days badge %j', (_case, date, days) => {
    const { container } = render(
      <DstTab
        workspaceId={1}
        users={[]}
        dstData={data({ 'Europe/London': [{ date, is_dst_start: true, hour_change: 1 }] })}
      />,
    );
    expect(rows(container)[0].days).toBe(days);
  });

  it.each([
    // transition, direction, hour label
    [{ is_dst_start: false, hour_change: -1 }, 'Back', '1 hour'],
    [{ is_dst_start: true, hour_change: 2 }, 'Forward', '2 hours'],
    [{ is_dst_start: true, hour_change: 0 }, 'Forward', null],
    [{}, 'Back', null],
    [{ isSpringForward: true, hourChange: 1.5 }, 'Forward', '1.5 hours'],
    // The snake_case members win when both are present, also when they say "no".
    [{ is_dst_start: false, isSpringForward: true, hour_change: 0, hourChange: 1 }, 'Back', null],
  ] as [DstTransition, string, string | null][])(
    '%j shows %s with hour label %j',
    (transition, direction, hours) => {
      const { container } = render(
        <DstTab
          workspaceId={1}
          users={[]}
          dstData={data({ 'Europe/London': [{ date: '2025-03-30', ...transition }] })}
        />,
      );
      const [row] = rows(container);
      expect(row.direction.split(' ')[0]).toBe(direction);
      expect(row.hours).toBe(hours);
    },
  );

  it('sorts by date, keeping the record order of zones on the same date, past ones included', () => {
    const { container } = render(
      <DstTab
        workspaceId={1}
        users={[]}
        dstData={data({
          'Europe/London': [{ date: '2025-10-26' }, { date: '2025-03-30' }],
          'Europe/Berlin': [{ date: '2025-03-30' }, { date: '2025-10-26' }],
          'America/Chicago': [{ date: '2024-11-03' }],
          'Europe/Athens': [{ date: '2025-03-30' }],
        })}
      />,
    );
    expect(rows(container).map((r) => `${r.zone} ${r.lines[1]}`)).toEqual([
      'Chicago Sunday, November 3, 2024',
      'London Sunday, March 30, 2025',
      'Berlin Sunday, March 30, 2025',
      'Athens Sunday, March 30, 2025',
      'London Sunday, October 26, 2025',
      'Berlin Sunday, October 26, 2025',
    ]);
  });

  it.each([
    // device zone, now, transition, date line, days
    [
      'a date west of UTC',
      'America/Chicago',
      '2025-03-08T23:30:00-06:00',
      { date: '2025-03-09' },
      'Sunday, March 9, 2025',
      'In 1 day',
    ],
    [
      'a transition time, read in the device zone',
      'America/Los_Angeles',
      '2025-10-20T12:00:00-07:00',
      { transition_time: '2025-10-26T01:00:00Z' },
      'Saturday, October 25, 2025',
      'In 5 days',
    ],
  ])('shows %s', (_case, zone, nowIso, transition, dateLine, days) => {
    setDeviceTimeZone(zone);
    setNow(Date.parse(nowIso));
    const { container } = render(
      <DstTab workspaceId={1} users={[]} dstData={data({ 'Europe/London': [transition] })} />,
    );
    expect(rows(container)[0]).toMatchObject({ lines: ['0 users', dateLine], days });
  });

  it.each([
    ['no record', null],
    ['a record without transitions', {}],
    [
      'transitions that are not a zone map',
      { timezone_transitions: [] as unknown as Record<string, DstTransition[]> },
    ],
  ])('shows the empty state for %s', (_case, dstData) => {
    const { container } = render(<DstTab workspaceId={1} users={[]} dstData={dstData} />);
    expect(container.querySelector('.empty-state')).toHaveTextContent(
      'No upcoming DST transitions',
    );
  });
});

describe('DstTab dashboard link', () => {
  it('opens the zone page through the shell without the card or the page reacting', async () => {
    const cardClick = vi.fn();
    render(
      <div onClick={cardClick}>
        <DstTab
          workspaceId={101}
          users={[]}
          dstData={data({ 'America/New_York': [{ date: '2025-03-09' }] })}
        />
      </div>,
    );
    const button = screen.getByRole('button', { name: 'View details on dashboard' });
    expect(button).toHaveAttribute('title', 'View details on dashboard');
    await userEvent.click(button);
    expect(shell.openedUrls).toEqual([
      'https://127.0.0.1:7443/dashboard/101/daylight-savings-time?timezone=America%2FNew_York',
    ]);
    expect(cardClick).not.toHaveBeenCalled();
  });

  it('reports a refused opener on the console and keeps working', async () => {
    shell.failures['opener.open_url'] = 'opener.open_url is not allowed';
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<DstTab workspaceId={1} users={[]} dstData={data({ UTC: [{ date: '2025-03-09' }] })} />);
    await userEvent.click(screen.getByRole('button', { name: 'View details on dashboard' }));
    await vi.waitFor(() =>
      expect(error).toHaveBeenCalledWith(
        'Failed to open dashboard:',
        'opener.open_url is not allowed',
      ),
    );
  });

  it.each([
    ['America/New_York', 'America%2FNew_York'],
    ['Etc/GMT+5', 'Etc%2FGMT%2B5'],
    ["a-z_A.Z!~*'()0", "a-z_A.Z!~*'()0"], // encodeURIComponent's unreserved set stays as it is
    ['Zone with space&x=ü', 'Zone%20with%20space%26x%3D%C3%BC'],
    ['', ''],
  ])('encodes the zone %j as %j', (zone, encoded) => {
    expect(dstDashboardUrl('https://example.test', 7, zone)).toBe(
      `https://example.test/dashboard/7/daylight-savings-time?timezone=${encoded}`,
    );
  });

  it('keeps a workspace id from changing the path', () => {
    expect(dstDashboardUrl('https://example.test', '../admin?x=1', 'UTC')).toBe(
      'https://example.test/dashboard/..%2Fadmin%3Fx%3D1/daylight-savings-time?timezone=UTC',
    );
  });
});

describe('zone label', () => {
  it.each([
    ['America/New_York', 'New York'],
    ['America/Argentina/Buenos_Aires', 'Buenos Aires'],
    ['UTC', 'UTC'],
    ['Broken/', 'Broken/'],
  ])('%s is shown as %s', (zone, label) => {
    expect(dstZoneLabel(zone)).toBe(label);
  });
});
