import { describe, expect, it } from 'vitest';
import { WorkspaceDataStore, type WorkspaceDataSource } from './WorkspaceDataStore';

/** A source whose current-user answers wait for the test; the other records answer at once. */
function waitingSource() {
  const answers: Array<(user: { id: number }) => void> = [];
  const source: WorkspaceDataSource = {
    getCurrentUser: () => new Promise((resolve) => answers.push(resolve)),
    getWorkspaceUsers: async (id) => ({ users: [{ id: Number(id) * 10 }] }),
    getDstTransitions: async () => ({ timezone_transitions: {} }),
    getHolidays: async () => ({ holidays: [] }),
    getZoneWorkingHours: async () => [],
    getUserWorkingHours: async () => [],
  };
  return { source, answers };
}

describe('WorkspaceDataStore', () => {
  it('keeps nothing that arrives after sign-out', async () => {
    const { source, answers } = waitingSource();
    const store = new WorkspaceDataStore(source);
    const load = store.load(7);
    store.setAddSearchOpen(true);
    store.clear();
    answers[0]({ id: 1 });
    await load;
    expect(store.data).toBeNull();
    expect(store.users).toEqual([]);
    expect(store.loading).toBe(false);
    expect(store.addSearchOpen).toBe(false);
  });

  it('an older load never replaces a newer one', async () => {
    const { source, answers } = waitingSource();
    const store = new WorkspaceDataStore(source);
    const older = store.load(7);
    const newer = store.load(8);
    answers[1]({ id: 1 });
    await newer;
    answers[0]({ id: 1 });
    await older;
    expect(store.workspaceId).toBe(8);
    expect(store.users.map((user) => user.id)).toEqual([80]);
    expect(store.isPending(8)).toBe(false);
    expect(store.isPending(7)).toBe(true);
  });
});
