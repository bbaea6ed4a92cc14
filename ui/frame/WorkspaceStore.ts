// The shared model of the signed-in views: the user's workspaces, the selected
// one, two busy flags and, per workspace, the people and zones the user added.
// The selection and the per-workspace choices persist under "WorkspaceStore".
import { action, computed, makeObservable, observable, observableRef, runInAction } from 'mobx';
import type { Identifier, Workspace } from '../session/api';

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

export class WorkspaceStore {
  workspaces: Workspace[] = [];
  selectedWorkspace: Workspace | null = null;
  loadingWorkspaces = false;
  refreshingWorkspace = false;
  /** Per-workspace choices by workspace key; entries are never removed. */
  readonly workspaceSelections = observable.map<string, WorkspaceSelection>({}, { deep: false });

  private readonly storage: KeyValueStore | null;

  constructor(storage: KeyValueStore | null = globalThis.localStorage ?? null) {
    this.storage = storage;
    makeObservable<WorkspaceStore, 'persist'>(this, {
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
