// The shared model of the signed-in views: the signed-in user, their workspaces, the
// selected one, two busy flags and, per workspace, the people and zones the user added.
// The store loads the list itself; a generation counter, bumped by every new load and by
// sign-out, drops answers that arrive late. The selection and the per-workspace choices
// persist under "WorkspaceStore".
import { action, computed, makeObservable, observable, observableRef, runInAction } from 'mobx';
import type { CurrentUser, Identifier, Workspace } from '../api/records';
import { nowMs } from '../clock';

/** Workspace refreshes stay on screen at least this long. */
export const MIN_REFRESH_MS = 1000;

/** Reads the signed-in user with their workspaces (the session's endpoint in the app). */
export type CurrentUserSource = () => Promise<CurrentUser>;

export const WORKSPACE_STORE_KEY = 'WorkspaceStore';

export interface WorkspaceSelection {
  selectedUsers: Identifier[];
  selectedTimezones: string[];
}

type KeyValueStore = Pick<Storage, 'getItem' | 'setItem'>;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** The text form of a workspace identifier, or null when it has none. */
export function workspaceKey(workspace: Workspace | null | undefined): string | null {
  const id = workspace?.workspace_id;
  if (typeof id === 'number') return Number.isFinite(id) ? String(id) : null;
  if (typeof id === 'string') return id;
  return null;
}

const CANONICAL_INDEX = /^(0|[1-9][0-9]*)$/;

/** Canonical non-negative integer keys first, ascending; the rest in insertion order. */
export function orderedKeys(keys: Iterable<string>): string[] {
  const numeric: string[] = [];
  const other: string[] = [];
  for (const key of keys) (CANONICAL_INDEX.test(key) ? numeric : other).push(key);
  numeric.sort((a, b) =>
    a.length !== b.length ? a.length - b.length : a < b ? -1 : a > b ? 1 : 0,
  );
  return [...numeric, ...other];
}

function restoreSelection(value: unknown): WorkspaceSelection | null {
  if (!isPlainObject(value)) return null;
  const users = Array.isArray(value.selectedUsers)
    ? value.selectedUsers.filter(
        (id): id is Identifier => typeof id === 'number' || typeof id === 'string',
      )
    : [];
  const zones = Array.isArray(value.selectedTimezones)
    ? value.selectedTimezones.filter((zone): zone is string => typeof zone === 'string')
    : [];
  return { selectedUsers: dedupe(users), selectedTimezones: dedupe(zones) };
}

function dedupe<T>(list: T[]): T[] {
  return [...new Set(list)];
}

function toggled<T>(list: readonly T[], value: T): T[] {
  const copy = [...list];
  const index = copy.indexOf(value);
  if (index >= 0) copy.splice(index, 1);
  else copy.push(value);
  return copy;
}

/** The user's workspaces: entries that are not records are dropped. */
export function workspacesOf(user: CurrentUser | null | undefined): Workspace[] {
  const list: unknown = user?.workspaces;
  return Array.isArray(list)
    ? list.filter((entry): entry is Workspace => isPlainObject(entry))
    : [];
}

export class WorkspaceStore {
  currentUser: CurrentUser | null = null;
  workspaces: Workspace[] = [];
  selectedWorkspace: Workspace | null = null;
  loadingWorkspaces = false;
  refreshingWorkspace = false;
  /** Per-workspace choices by workspace key; entries are never removed. */
  readonly workspaceSelections = observable.map<string, WorkspaceSelection>({}, { deep: false });

  private readonly storage: KeyValueStore | null;
  private readonly fetchCurrentUser: CurrentUserSource;
  private generation = 0;
  private readonly holds = new Map<ReturnType<typeof setTimeout>, () => void>();

  constructor(
    storage: KeyValueStore | null = globalThis.localStorage ?? null,
    fetchCurrentUser: CurrentUserSource = () => Promise.reject(new Error('No session')),
  ) {
    this.storage = storage;
    this.fetchCurrentUser = fetchCurrentUser;
    makeObservable<WorkspaceStore, 'persist' | 'acceptList'>(this, {
      currentUser: observableRef,
      workspaces: observableRef,
      selectedWorkspace: observableRef,
      loadingWorkspaces: observable,
      refreshingWorkspace: observable,
      selectedUsers: computed,
      selectedTimezones: computed,
      setWorkspaces: action,
      setSelectedWorkspace: action,
      setLoadingWorkspaces: action,
      setRefreshingWorkspace: action,
      clearWorkspaces: action,
      signOut: action,
      acceptList: action,
      toggleUser: action,
      toggleTimezone: action,
      persist: false,
    });
    runInAction(() => this.restore());
    this.persist();
  }

  private get selectedEntry(): WorkspaceSelection | undefined {
    const key = workspaceKey(this.selectedWorkspace);
    return key === null ? undefined : this.workspaceSelections.get(key);
  }

  /** People added in the selected workspace, in the order added. */
  get selectedUsers(): ReadonlySet<Identifier> {
    return new Set(this.selectedEntry?.selectedUsers ?? []);
  }

  /** Time zones added in the selected workspace, in the order added. */
  get selectedTimezones(): ReadonlySet<string> {
    return new Set(this.selectedEntry?.selectedTimezones ?? []);
  }

  setWorkspaces(workspaces: Workspace[]): void {
    this.workspaces = workspaces;
  }

  setSelectedWorkspace(workspace: Workspace | null): void {
    if (workspace === this.selectedWorkspace) return;
    if (
      workspace &&
      this.selectedWorkspace &&
      JSON.stringify(workspace) === JSON.stringify(this.selectedWorkspace)
    ) {
      return;
    }
    this.selectedWorkspace = workspace;
    this.persist();
  }

  setLoadingWorkspaces(loading: boolean): void {
    this.loadingWorkspaces = loading;
  }

  setRefreshingWorkspace(refreshing: boolean): void {
    this.refreshingWorkspace = refreshing;
  }

  /**
   * The first load of a signed-in view: the list with the loading flag, and the first
   * workspace selected when none is. A later load or sign-out makes this one a no-op.
   */
  async loadWorkspaces(): Promise<void> {
    const generation = this.begin();
    this.setLoadingWorkspaces(true);
    try {
      const user = await this.fetchCurrentUser();
      if (generation !== this.generation) return;
      this.acceptList(user, true);
    } catch (error) {
      if (generation === this.generation) console.error('Failed to load workspaces:', error);
    } finally {
      if (generation === this.generation) this.setLoadingWorkspaces(false);
    }
  }

  /** "Refresh" of the empty state: like the first load, on screen at least MIN_REFRESH_MS. */
  async refreshWorkspaces(): Promise<void> {
    const generation = this.begin();
    const startedAt = nowMs();
    this.setLoadingWorkspaces(true);
    try {
      const user = await this.fetchCurrentUser();
      if (generation !== this.generation) return;
      this.acceptList(user, true);
    } catch (error) {
      if (generation === this.generation) console.error('Failed to refresh workspaces:', error);
    }
    await this.holdUntil(startedAt + MIN_REFRESH_MS);
    if (generation === this.generation) this.setLoadingWorkspaces(false);
  }

  /**
   * "Refresh Workspace" of the menu: a fresh list, at least MIN_REFRESH_MS with the
   * refreshing flag, ending with no selection so the chooser shows the fresh list.
   * True when it ran to its end, false when it did not start or was overtaken.
   */
  async refreshWorkspace(): Promise<boolean> {
    if (!this.selectedWorkspace || this.refreshingWorkspace) return false;
    const generation = this.begin();
    const startedAt = nowMs();
    this.setRefreshingWorkspace(true);
    try {
      const user = await this.fetchCurrentUser();
      if (generation !== this.generation) return false;
      this.acceptList(user, false);
    } catch (error) {
      if (generation === this.generation) console.error('Failed to refresh workspace:', error);
    }
    await this.holdUntil(startedAt + MIN_REFRESH_MS);
    if (generation !== this.generation) return false;
    runInAction(() => {
      this.setRefreshingWorkspace(false);
      this.setSelectedWorkspace(null);
    });
    return true;
  }

  /** Sign-out: late answers are dropped, waits end, the list and the selection go. */
  signOut(): void {
    this.generation += 1;
    for (const [timer, done] of this.holds) {
      clearTimeout(timer);
      done();
    }
    this.holds.clear();
    this.currentUser = null;
    this.loadingWorkspaces = false;
    this.refreshingWorkspace = false;
    this.clearWorkspaces();
  }

  private begin(): number {
    this.generation += 1;
    return this.generation;
  }

  private acceptList(user: CurrentUser, selectFirst: boolean): void {
    const list = workspacesOf(user);
    this.currentUser = user && typeof user === 'object' ? user : null;
    this.setWorkspaces(list);
    if (selectFirst && list.length > 0 && !this.selectedWorkspace) {
      this.setSelectedWorkspace(list[0]);
    }
  }

  /** Resolves at the clock time `until`, or at once on sign-out. */
  private holdUntil(until: number): Promise<void> {
    const remaining = until - nowMs();
    if (remaining <= 0) return Promise.resolve();
    return new Promise((done) => {
      const timer = setTimeout(() => {
        this.holds.delete(timer);
        done();
      }, remaining);
      this.holds.set(timer, done);
    });
  }

  /** Signs the list out; the per-workspace choices stay. */
  clearWorkspaces(): void {
    this.workspaces = [];
    if (this.selectedWorkspace !== null) {
      this.selectedWorkspace = null;
      this.persist();
    }
  }

  toggleUser(userId: Identifier): void {
    this.toggle('selectedUsers', userId);
  }

  toggleTimezone(timezone: string): void {
    this.toggle('selectedTimezones', timezone);
  }

  private toggle<K extends keyof WorkspaceSelection>(
    list: K,
    value: WorkspaceSelection[K][number],
  ): void {
    const key = workspaceKey(this.selectedWorkspace);
    if (key === null) return;
    const entry = this.workspaceSelections.get(key) ?? { selectedUsers: [], selectedTimezones: [] };
    const next = {
      ...entry,
      [list]: toggled(entry[list] as unknown[], value),
    } as WorkspaceSelection;
    this.workspaceSelections.set(key, next);
    this.persist();
  }

  /** The persisted text: no whitespace, fixed member order, numeric keys first. */
  serialize(): string {
    const entries = orderedKeys(this.workspaceSelections.keys()).map((key) => {
      const entry = this.workspaceSelections.get(key)!;
      return `${JSON.stringify(key)}:{"selectedUsers":${JSON.stringify(entry.selectedUsers)},"selectedTimezones":${JSON.stringify(entry.selectedTimezones)}}`;
    });
    return `{"selectedWorkspace":${JSON.stringify(this.selectedWorkspace)},"workspaceSelections":{${entries.join(',')}}}`;
  }

  private restore(): void {
    let stored: unknown;
    try {
      const text = this.storage?.getItem(WORKSPACE_STORE_KEY);
      if (text == null) return;
      stored = JSON.parse(text);
    } catch {
      return;
    }
    if (!isPlainObject(stored)) return;
    if ('selectedWorkspace' in stored) {
      const workspace = stored.selectedWorkspace;
      // A record must be an object; anything else reads as no selection.
      this.selectedWorkspace = isPlainObject(workspace) ? (workspace as Workspace) : null;
    }
    if (isPlainObject(stored.workspaceSelections)) {
      for (const [key, value] of Object.entries(stored.workspaceSelections)) {
        const entry = restoreSelection(value);
        if (entry) this.workspaceSelections.set(key, entry);
      }
    }
  }

  private persist(): void {
    try {
      this.storage?.setItem(WORKSPACE_STORE_KEY, this.serialize());
    } catch (error) {
      console.error('Failed to save workspace choices:', error);
    }
  }
}
