import { afterEach, describe, expect, it } from 'vitest';
import { resetClock, setNow } from '../clock';
import { WorkspaceRecordsStore, type WorkspaceRecordsSource } from './WorkspaceRecordsStore';

afterEach(() => resetClock());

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

  describe('reloading data older than an age', () => {
    const MINUTE = 60_000;
    const AGE = 5 * MINUTE;
    it.each([
      { name: 'fresh data is kept', failed: false, ago: 4 * MINUTE, reloads: false },
      { name: 'data exactly that old is kept', failed: false, ago: AGE, reloads: false },
      { name: 'older data is loaded again', failed: false, ago: 6 * MINUTE, reloads: true },
      {
        name: 'a failed load that long ago is tried again',
        failed: true,
        ago: 6 * MINUTE,
        reloads: true,
      },
      { name: 'a recent failed load is not', failed: true, ago: MINUTE, reloads: false },
    ])('$name', async ({ failed, ago, reloads }) => {
      let calls = 0;
      const { source } = waitingSource();
      source.getCurrentUser = async () => {
        calls += 1;
        if (failed) throw new Error('offline');
        return { id: 1 } as never;
      };
      const store = new WorkspaceRecordsStore(source);
      setNow(1_000_000);
      await store.load(7);
      expect(store.finishedAt).toBe(1_000_000);
      setNow(1_000_000 + ago);
      expect(store.reloadIfOlderThan(AGE)).toBe(reloads);
      expect(calls).toBe(reloads ? 2 : 1);
    });

    it('nothing is loaded without a workspace or while a load is under way', async () => {
      const { source, answers } = waitingSource();
      const store = new WorkspaceRecordsStore(source);
      expect(store.reloadIfOlderThan(0)).toBe(false);
      const load = store.load(7);
      expect(store.reloadIfOlderThan(0)).toBe(false);
      answers[0]({ id: 1 });
      await load;
      store.clear();
      expect(store.reloadIfOlderThan(0)).toBe(false);
      expect(answers).toHaveLength(1);
    });
  });
});
