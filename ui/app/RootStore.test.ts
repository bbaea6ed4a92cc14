// How the root store ties the machine's network to the workspace data: what failed to load for
// want of a network is loaded once when the network returns, and nothing shown is dropped.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setNow } from '../clock';
import type { WorkspaceRecordsSource } from '../workspace/WorkspaceRecordsStore';
import { RootStore } from './RootStore';

afterEach(() => {
  resetClock();
  vi.restoreAllMocks();
});

/** Records that load or fail as the test says, counting the loads. */
function recordsSource() {
  const state = { loads: 0, fail: false };
  const source = {
    getCurrentUser: async () => {
      state.loads += 1;
      if (state.fail) throw new TypeError('Failed to fetch');
      return { id: 1 };
    },
    getWorkspaceUsers: async () => ({ users: [{ id: 1, name: 'Maya' }] }),
    getDstTransitions: async () => ({ timezone_transitions: {} }),
    getHolidays: async () => ({ holidays: [] }),
    getZoneWorkingHours: async () => [],
    getUserWorkingHours: async () => [],
  } as unknown as WorkspaceRecordsSource;
  return { state, source };
}

/** A root store following a scripted host network; `say` delivers a change event. */
function storeOnNetwork(startsOnline: boolean) {
  const records = recordsSource();
  let listener: (online: boolean) => void = () => {};
  const store = new RootStore(null, {
    workspaceRecords: records.source,
    machineNetwork: async () => startsOnline,
    machineNetworkChanges: (next) => {
      listener = next;
      return () => {};
    },
    machineWakes: () => () => {},
  });
  const stop = store.machine.start({ followZone: false });
  return { store, records, stop, say: (online: boolean) => listener(online) };
}

/** Lets every answer under way settle. */
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('the network returning', () => {
  it.each([
    {
      name: 'after a failed load, loads once',
      startsOnline: true,
      loads: ['fail', 'ok'],
      events: [false, true],
      expectedLoads: 2,
    },
    {
      name: 'after a successful load, does not load',
      startsOnline: true,
      loads: ['ok'],
      events: [false, true],
      expectedLoads: 1,
    },
    {
      name: 'announced again and again, loads only once',
      startsOnline: true,
      loads: ['fail', 'fail'],
      events: [false, true, true, true],
      expectedLoads: 2,
    },
    {
      name: 'each time after it was lost again, loads once more while loads fail',
      startsOnline: true,
      loads: ['fail', 'fail', 'fail'],
      events: [false, true, false, true],
      expectedLoads: 3,
    },
    {
      name: 'when the machine was offline at start, loads once',
      startsOnline: false,
      loads: ['fail', 'ok'],
      events: [true],
      expectedLoads: 2,
    },
    {
      name: 'without having been lost, does not load',
      startsOnline: true,
      loads: ['fail'],
      events: [true],
      expectedLoads: 1,
    },
  ])('$name', async ({ startsOnline, loads, events, expectedLoads }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store, records, say, stop } = storeOnNetwork(startsOnline);
    await settle();
    const outcomes = [...loads];
    const next = () => {
      records.state.fail = outcomes.shift() === 'fail';
    };
    next();
    await store.workspaceRecords.load(7);
    for (const online of events) {
      next();
      say(online);
      await settle();
    }
    expect(records.state.loads).toBe(expectedLoads);
    expect(store.workspaceRecords.loading).toBe(false);
    stop();
  });
});

describe('while offline', () => {
  it('keeps the records shown through a failed reload, with their time', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store, records, say } = storeOnNetwork(true);
    await settle();
    setNow(Date.UTC(2026, 11, 17, 14, 5));
    await store.workspaceRecords.load(7);
    const shown = store.workspaceRecords.data;

    setNow(Date.UTC(2026, 11, 17, 15, 0));
    say(false);
    records.state.fail = true;
    const reload = store.workspaceRecords.load(7);
    expect(store.workspaceRecords.showsRecords(7, true)).toBe(true);
    await reload;

    expect(store.workspaceRecords.data).toBe(shown);
    expect(store.workspaceRecords.users.map((user) => user.name)).toEqual(['Maya']);
    expect(store.workspaceRecords.loadedAt).toBe(Date.UTC(2026, 11, 17, 14, 5));
    expect(store.workspaceRecords.error).not.toBeNull();
    expect(store.workspaceRecords.showsRecords(7, true)).toBe(true);
    // Online, a failed load shows its error in place of the records.
    expect(store.workspaceRecords.showsRecords(7, false)).toBe(false);
  });

  it('signing out still drops everything', async () => {
    const { store, say } = storeOnNetwork(true);
    await settle();
    await store.workspaceRecords.load(7);
    say(false);
    store.signOut();
    expect(store.workspaceRecords.data).toBeNull();
    expect(store.workspaceRecords.loadedAt).toBeNull();
    expect(store.workspaceRecords.showsRecords(7, true)).toBe(false);
  });
});
