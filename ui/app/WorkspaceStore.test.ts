import { autorun } from 'mobx';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { CurrentUser } from '../api/records';
import { resetClock, setNow } from '../clock';
import { MIN_REFRESH_MS, WORKSPACE_STORE_KEY, WorkspaceStore } from './WorkspaceStore';

const DESIGN = { workspace_id: 17, workspace_name: 'Design' };
const OPS = { workspace_id: 'ops', workspace_name: 'Ops' };

/** A key-value store that records every write. */
function memoryStorage(initial?: string) {
  const data = new Map<string, string>();
  if (initial !== undefined) data.set(WORKSPACE_STORE_KEY, initial);
  const writes: string[] = [];
  return {
    writes,
    getItem: (key: string) => data.get(key) ?? null,
    setItem: (key: string, value: string) => {
      writes.push(value);
      data.set(key, value);
    },
    get text() {
      return data.get(WORKSPACE_STORE_KEY);
    },
  };
}

const INITIAL = '{"selectedWorkspace":null,"workspaceSelections":{}}';

describe('WorkspaceStore persisted text', () => {
  it('writes the initial text once on a first start', () => {
    const storage = memoryStorage();
    const store = new WorkspaceStore(storage);
    expect(storage.writes).toEqual([INITIAL]);
    expect(store.selectedWorkspace).toBeNull();
    expect(store.selectedUsers.size).toBe(0);
  });

  it('records a toggle sequence in order, one write per change', () => {
    const storage = memoryStorage();
    const store = new WorkspaceStore(storage);
    store.setSelectedWorkspace(DESIGN);
    store.toggleUser(42); // add A
    store.toggleUser(7); // add B
    store.toggleUser(42); // remove A
    store.toggleUser(42); // add A again
    store.toggleTimezone('Europe/Berlin');
    expect(storage.writes).toHaveLength(7);
    expect(storage.text).toBe(
      '{"selectedWorkspace":{"workspace_id":17,"workspace_name":"Design"},"workspaceSelections":{"17":{"selectedUsers":[7,42],"selectedTimezones":["Europe/Berlin"]}}}',
    );
    expect([...store.selectedUsers]).toEqual([7, 42]);
    expect([...store.selectedTimezones]).toEqual(['Europe/Berlin']);
  });

  it('orders canonical numeric keys first, ascending, then text keys as first stored', () => {
    const storage = memoryStorage();
    const store = new WorkspaceStore(storage);
    for (const id of ['zeta', 100, '007', 9, 'alpha', 12345678901234, '-1']) {
      store.setSelectedWorkspace({ workspace_id: id });
      store.toggleTimezone('UTC');
    }
    const selections = storage.text!.slice(storage.text!.indexOf('"workspaceSelections"'));
    const keys = [...selections.matchAll(/"([^"]+)":\{"selectedUsers"/g)].map((m) => m[1]);
    expect(keys).toEqual(['9', '100', '12345678901234', 'zeta', '007', 'alpha', '-1']);
    expect(JSON.parse(storage.text!).selectedWorkspace).toEqual({ workspace_id: '-1' });
  });

  it('keeps the members of the selected record in the order received', () => {
    const storage = memoryStorage();
    const store = new WorkspaceStore(storage);
    store.setSelectedWorkspace({ workspace_name: 'Z', workspace_id: 3, plan: { seats: 4 } });
    expect(storage.text).toBe(
      '{"selectedWorkspace":{"workspace_name":"Z","workspace_id":3,"plan":{"seats":4}},"workspaceSelections":{}}',
    );
  });

  it('keeps the selections and writes a null selection on logout', () => {
    const storage = memoryStorage();
    const store = new WorkspaceStore(storage);
    store.setWorkspaces([DESIGN, OPS]);
    store.setSelectedWorkspace(OPS);
    store.toggleUser('u1');
    store.clearWorkspaces();
    expect(store.workspaces).toEqual([]);
    expect(storage.text).toBe(
      '{"selectedWorkspace":null,"workspaceSelections":{"ops":{"selectedUsers":["u1"],"selectedTimezones":[]}}}',
    );
    const again = new WorkspaceStore(storage);
    again.setSelectedWorkspace(OPS);
    expect([...again.selectedUsers]).toEqual(['u1']);
  });
});

describe('WorkspaceStore operations', () => {
  it('writes nothing for list, flag and no-op changes', () => {
    const storage = memoryStorage();
    const store = new WorkspaceStore(storage);
    store.setWorkspaces([DESIGN]);
    store.setLoadingWorkspaces(true);
    store.setRefreshingWorkspace(true);
    store.toggleUser(1); // nothing selected
    store.toggleTimezone('UTC');
    store.clearWorkspaces(); // nothing was selected
    store.setSelectedWorkspace(null);
    expect(storage.writes).toEqual([INITIAL]);
    store.setSelectedWorkspace(DESIGN);
    store.setSelectedWorkspace(DESIGN);
    store.setSelectedWorkspace({ ...DESIGN });
    expect(storage.writes).toHaveLength(2);
  });

  it('compares identifiers strictly: a number and its text form are different people', () => {
    const store = new WorkspaceStore(memoryStorage());
    store.setSelectedWorkspace(DESIGN);
    store.toggleUser(42);
    store.toggleUser('42');
    expect([...store.selectedUsers]).toEqual([42, '42']);
    store.toggleUser('42');
    expect([...store.selectedUsers]).toEqual([42]);
  });

  it('creates an entry with an empty people list when a zone is toggled first', () => {
    const storage = memoryStorage();
    const store = new WorkspaceStore(storage);
    store.setSelectedWorkspace(OPS);
    store.toggleTimezone('Asia/Tokyo');
    expect(JSON.parse(storage.text!).workspaceSelections.ops).toEqual({
      selectedUsers: [],
      selectedTimezones: ['Asia/Tokyo'],
    });
  });

  it('derives empty sets when no workspace is selected or it has no entry', () => {
    const store = new WorkspaceStore(memoryStorage());
    store.setSelectedWorkspace(DESIGN);
    store.toggleUser(1);
    store.setSelectedWorkspace(OPS);
    expect(store.selectedUsers.size).toBe(0);
    store.setSelectedWorkspace(null);
    expect(store.selectedUsers.size).toBe(0);
    store.setSelectedWorkspace(DESIGN);
    expect([...store.selectedUsers]).toEqual([1]);
  });

  it('leaves a restored selection alone when the list no longer holds it', () => {
    const storage = memoryStorage(
      '{"selectedWorkspace":{"workspace_id":99,"workspace_name":"Gone"},"workspaceSelections":{}}',
    );
    const store = new WorkspaceStore(storage);
    store.setWorkspaces([DESIGN]);
    expect(store.selectedWorkspace).toEqual({ workspace_id: 99, workspace_name: 'Gone' });
  });

  it('notifies observers once per operation', () => {
    const store = new WorkspaceStore(memoryStorage());
    store.setSelectedWorkspace(DESIGN);
    const seen = vi.fn();
    const stop = autorun(() => seen([...store.selectedUsers]));
    store.toggleUser(5);
    stop();
    expect(seen.mock.calls).toEqual([[[]], [[5]]]);
  });
});

describe('WorkspaceStore restore', () => {
  it.each([
    { name: 'text that is not JSON', stored: '{selected', text: INITIAL },
    { name: 'JSON that is not an object', stored: '[1,2]', text: INITIAL },
    { name: 'a JSON null', stored: 'null', text: INITIAL },
    {
      name: 'extra members, which are dropped',
      stored: '{"version":3,"selectedWorkspace":{"workspace_id":1},"expires":5}',
      text: '{"selectedWorkspace":{"workspace_id":1},"workspaceSelections":{}}',
    },
    {
      name: 'a selected workspace that is not an object',
      stored:
        '{"selectedWorkspace":"17","workspaceSelections":{"17":{"selectedUsers":[1],"selectedTimezones":[]}}}',
      text: '{"selectedWorkspace":null,"workspaceSelections":{"17":{"selectedUsers":[1],"selectedTimezones":[]}}}',
    },
    {
      name: 'selections that are not an object',
      stored: '{"selectedWorkspace":null,"workspaceSelections":[{"selectedUsers":[1]}]}',
      text: INITIAL,
    },
    {
      name: 'entries with missing or wrong lists',
      stored:
        '{"selectedWorkspace":null,"workspaceSelections":{"a":{"selectedUsers":"x"},"b":7,"c":{"selectedUsers":[1,{"x":1},"2",1],"selectedTimezones":["UTC",3]}}}',
      text: '{"selectedWorkspace":null,"workspaceSelections":{"a":{"selectedUsers":[],"selectedTimezones":[]},"c":{"selectedUsers":[1,"2"],"selectedTimezones":["UTC"]}}}',
    },
  ])('starts from $name and rewrites the stored text at once', ({ stored, text }) => {
    const storage = memoryStorage(stored);
    const store = new WorkspaceStore(storage);
    expect(storage.writes).toEqual([text]);
    // The store still works after a bad start.
    store.setSelectedWorkspace({ workspace_id: 'a' });
    store.toggleUser(1);
    expect([...store.selectedUsers]).toContain(1);
  });

  it('restores a well-formed value byte for byte', () => {
    const text =
      '{"selectedWorkspace":{"workspace_id":17,"workspace_name":"Design"},"workspaceSelections":{"3":{"selectedUsers":["x"],"selectedTimezones":[]},"17":{"selectedUsers":[42,7],"selectedTimezones":["Europe/Berlin"]},"ops":{"selectedUsers":[],"selectedTimezones":["UTC"]}}}';
    const storage = memoryStorage(text);
    const store = new WorkspaceStore(storage);
    expect(storage.writes).toEqual([text]);
    expect([...store.selectedUsers]).toEqual([42, 7]);
  });

  it('keeps working in memory when the key-value store refuses writes', () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const store = new WorkspaceStore({
      getItem: () => null,
      setItem: () => {
        throw new DOMException('full', 'QuotaExceededError');
      },
    });
    store.setSelectedWorkspace(DESIGN);
    store.toggleUser(1);
    expect([...store.selectedUsers]).toEqual([1]);
    expect(errors).toHaveBeenCalled();
  });
});

describe('WorkspaceStore loading', () => {
  type Answer = { resolve: (user: CurrentUser) => void; reject: (error: unknown) => void };

  /** A store whose current-user reads wait until the test answers them, in order. */
  function loadingStore(stored?: string) {
    const storage = memoryStorage(stored);
    const pending: Answer[] = [];
    const store = new WorkspaceStore(
      storage,
      () => new Promise<CurrentUser>((resolve, reject) => pending.push({ resolve, reject })),
    );
    return { store, storage, pending };
  }

  const settle = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };

  afterEach(() => {
    vi.useRealTimers();
    resetClock();
  });

  it('selects the first workspace and keeps the signed-in user', async () => {
    const { store, pending } = loadingStore();
    const load = store.loadWorkspaces();
    expect(store.loadingWorkspaces).toBe(true);
    pending[0].resolve({ username: 'ann', workspaces: [DESIGN, OPS] });
    await load;
    expect(store.loadingWorkspaces).toBe(false);
    expect(store.workspaces).toEqual([DESIGN, OPS]);
    expect(store.selectedWorkspace).toEqual(DESIGN);
    expect(store.currentUser?.username).toBe('ann');
  });

  it('drops entries of the list that are not records', async () => {
    const { store, pending } = loadingStore();
    const load = store.loadWorkspaces();
    pending[0].resolve({ workspaces: [null, 3, 'x', [], DESIGN] as never });
    await load;
    expect(store.workspaces).toEqual([DESIGN]);
    expect(store.selectedWorkspace).toEqual(DESIGN);
  });

  const loads: Array<[string, (store: WorkspaceStore) => Promise<unknown>]> = [
    ['the first load', (store) => store.loadWorkspaces()],
    ['the empty state refresh', (store) => store.refreshWorkspaces()],
    ['the menu refresh', (store) => store.refreshWorkspace()],
  ];

  it.each(loads)(
    'a sign-out during %s leaves an empty list and no stored selection',
    async (_name, start) => {
      vi.useFakeTimers();
      setNow(() => Date.now());
      const { store, storage, pending } = loadingStore(
        '{"selectedWorkspace":{"workspace_id":17,"workspace_name":"Design"},"workspaceSelections":{}}',
      );
      const load = start(store);
      store.signOut();
      pending[0].resolve({ workspaces: [DESIGN, OPS] });
      await vi.runAllTimersAsync();
      await load;
      expect(store.workspaces).toEqual([]);
      expect(store.selectedWorkspace).toBeNull();
      expect(store.loadingWorkspaces).toBe(false);
      expect(store.refreshingWorkspace).toBe(false);
      expect(JSON.parse(storage.text!).selectedWorkspace).toBeNull();
      expect(vi.getTimerCount()).toBe(0);
    },
  );

  it("a quick sign-out and sign-in by another account shows only the new account's list", async () => {
    const { store, storage, pending } = loadingStore();
    const first = store.loadWorkspaces();
    store.signOut();
    const second = store.loadWorkspaces();
    pending[1].resolve({ username: 'bea', workspaces: [OPS] });
    await second;
    pending[0].resolve({ username: 'ann', workspaces: [DESIGN] });
    await first;
    await settle();
    expect(store.workspaces).toEqual([OPS]);
    expect(store.selectedWorkspace).toEqual(OPS);
    expect(store.currentUser?.username).toBe('bea');
    expect(JSON.parse(storage.text!).selectedWorkspace).toEqual(OPS);
  });

  it('a failed sign-out-overtaken load logs nothing and a failed load keeps the list', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store, pending } = loadingStore();
    const stale = store.loadWorkspaces();
    store.signOut();
    pending[0].reject(new Error('offline'));
    await stale;
    expect(error).not.toHaveBeenCalled();
    const load = store.loadWorkspaces();
    pending[1].reject(new Error('offline'));
    await load;
    expect(error).toHaveBeenCalledWith('Failed to load workspaces:', expect.any(Error));
    expect(store.loadingWorkspaces).toBe(false);
    error.mockRestore();
  });

  it('the refreshes stay on screen for the minimum time and the menu refresh ends on the chooser', async () => {
    vi.useFakeTimers();
    setNow(() => Date.now());
    const { store, pending } = loadingStore(
      '{"selectedWorkspace":{"workspace_id":17,"workspace_name":"Design"},"workspaceSelections":{}}',
    );
    const refresh = store.refreshWorkspace();
    expect(store.refreshingWorkspace).toBe(true);
    pending[0].resolve({ workspaces: [DESIGN, OPS] });
    await vi.advanceTimersByTimeAsync(MIN_REFRESH_MS - 1);
    expect(store.refreshingWorkspace).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(await refresh).toBe(true);
    expect(store.refreshingWorkspace).toBe(false);
    expect(store.selectedWorkspace).toBeNull();
    expect(store.workspaces).toEqual([DESIGN, OPS]);
  });
});
