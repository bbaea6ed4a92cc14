import { autorun } from 'mobx';
import { describe, expect, it, vi } from 'vitest';
import { WORKSPACE_STORE_KEY, WorkspaceStore } from './WorkspaceStore';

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
