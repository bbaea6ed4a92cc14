import { describe, expect, it } from 'vitest';
import { WorkspaceRecordsStore, type WorkspaceRecordsSource } from './WorkspaceRecordsStore';

/** A source whose current-user answers wait for the test; the other records answer at once. */
function waitingSource() {
  const answers: Array<(user: { id: number }) => void> = [];
  const source: WorkspaceRecordsSource = {
    getCurrentUser: () => new Promise((resolve) => answers.push(resolve)),
    getWorkspaceUsers: async (id) => ({ users: [{ id: Number(id) * 10 }] }),
    getDstTransitions: async () => ({ timezone_transitions: {} }),
    getHolidays: async () => ({ holidays: [] }),
    getZoneWorkingHours: async () => [],
    getUserWorkingHours: async () => [],
  };
  return { source, answers };
}

describe('WorkspaceRecordsStore', () => {
  it('keeps nothing that arrives after sign-out', async () => {
    const { source, answers } = waitingSource();
    const store = new WorkspaceRecordsStore(source);
    const load = store.load(7);
    store.clear();
    answers[0]({ id: 1 });
    await load;
    expect(store.data).toBeNull();
    expect(store.users).toEqual([]);
    expect(store.loading).toBe(false);
  });

  it('an older load never replaces a newer one', async () => {
    const { source, answers } = waitingSource();
    const store = new WorkspaceRecordsStore(source);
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
    expect(store.isReady(8)).toBe(true);
    expect(store.isReady(7)).toBe(false);
  });
});
