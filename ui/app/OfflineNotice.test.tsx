// The offline notice: when it speaks, what it says about the shown data's time, and that it
// is a polite live region that stays in the page.
import { act, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceTimeZone, setNow } from '../clock';
import type { WorkspaceRecordsSource } from '../workspace/WorkspaceRecordsStore';
import { OFFLINE_WITHOUT_DATA, OfflineNotice, offlineNoticeText } from './OfflineNotice';
import { RootStore, RootStoreContext } from './RootStore';

afterEach(() => {
  resetClock();
  vi.restoreAllMocks();
});

const at = (iso: string) => Date.parse(iso);
const LOADED = at('2026-12-17T13:05:00Z'); // 14:05 in Berlin
const NOW = at('2026-12-17T15:30:00Z');
const DATA = {} as never; // the notice only asks whether there are records

describe('what the notice says', () => {
  it.each([
    {
      name: 'online: nothing',
      machine: { online: true, offlineSince: null },
      records: { data: DATA, error: null, loadedAt: LOADED },
      text: null,
    },
    {
      name: 'offline and a reload failed: the time of the kept data',
      machine: { online: false, offlineSince: at('2026-12-17T14:00:00Z') },
      records: { data: DATA, error: 'Failed to fetch', loadedAt: LOADED },
      text: 'Offline — showing data from 14:05',
    },
    {
      name: 'the network went away after the data came: its time',
      machine: { online: false, offlineSince: at('2026-12-17T14:00:00Z') },
      records: { data: DATA, error: null, loadedAt: LOADED },
      text: 'Offline — showing data from 14:05',
    },
    {
      name: 'data from another day: the day as well',
      machine: { online: false, offlineSince: at('2026-12-17T08:00:00Z') },
      records: { data: DATA, error: null, loadedAt: at('2026-12-16T22:59:00Z') },
      text: 'Offline — showing data from Dec 16, 23:59',
    },
    {
      name: 'offline but the service answered since: nothing (it may run on this machine)',
      machine: { online: false, offlineSince: at('2026-12-17T13:00:00Z') },
      records: { data: DATA, error: null, loadedAt: LOADED },
      text: null,
    },
    {
      name: 'found offline at start but loads succeed: nothing',
      machine: { online: false, offlineSince: null },
      records: { data: DATA, error: null, loadedAt: LOADED },
      text: null,
    },
    {
      name: 'found offline at start and the first load failed: no time to give',
      machine: { online: false, offlineSince: null },
      records: { data: null, error: 'Failed to fetch', loadedAt: null },
      text: OFFLINE_WITHOUT_DATA,
    },
    {
      name: 'went offline before anything was loaded',
      machine: { online: false, offlineSince: at('2026-12-17T14:00:00Z') },
      records: { data: null, error: null, loadedAt: null },
      text: OFFLINE_WITHOUT_DATA,
    },
  ])('$name', ({ machine, records, text }) => {
    expect(offlineNoticeText(machine, records, 'Europe/Berlin', NOW)).toBe(text);
  });
});

describe('the notice', () => {
  const source = {
    getCurrentUser: async () => ({ id: 1 }),
    getWorkspaceUsers: async () => ({ users: [{ id: 1 }] }),
    getDstTransitions: async () => ({ timezone_transitions: {} }),
    getHolidays: async () => ({ holidays: [] }),
    getZoneWorkingHours: async () => [],
    getUserWorkingHours: async () => [],
  } as unknown as WorkspaceRecordsSource;

  it('is a status region that stays in the page, empty until the network goes', async () => {
    setDeviceTimeZone('Europe/Berlin');
    const store = new RootStore(null, { workspaceRecords: source });
    render(
      <RootStoreContext.Provider value={store}>
        <OfflineNotice />
      </RootStoreContext.Provider>,
    );
    setNow(LOADED);
    await act(() => store.workspaceRecords.load(7));
    const region = screen.getByRole('status');
    expect(region).toBeEmptyDOMElement();

    setNow(at('2026-12-17T14:00:00Z'));
    act(() => store.machine.networkChanged(false));
    expect(screen.getByRole('status')).toBe(region);
    expect(region).toHaveTextContent('Offline — showing data from 14:05');
    expect(region).not.toHaveAttribute('aria-live', 'assertive');

    act(() => store.machine.networkChanged(true));
    expect(region).toBeEmptyDOMElement();
  });
});
