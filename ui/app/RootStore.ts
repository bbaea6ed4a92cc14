// The page's one store: one store per kind of state. Views reach it through the
// context below, read its stores and call their actions.
import { createContext, useContext } from 'react';
import { type ServiceClient, createServiceClient } from '../api/client';
import { type ServiceEndpoints, serviceEndpoints } from '../api/endpoints';
import { WorkspaceRecordsStore } from '../workspace/WorkspaceRecordsStore';
import { WorkspaceUiStore } from '../workspace/WorkspaceUiStore';
import {
  invokeCommand,
  onMachineResumed,
  onMachineTimeZone,
  onNetworkChanged,
  readNetworkOnline,
} from '../shell';
import {
  MachineStore,
  type NetworkChanges,
  type NetworkSource,
  type WakeSource,
  type ZoneChanges,
  type ZoneSource,
} from './MachineStore';
import { type RefreshSource, SessionStore } from './SessionStore';
import { type CurrentUserSource, WorkspaceStore } from './WorkspaceStore';

export interface RootStoreSources {
  /** The service's token refresh (default: the real endpoint). */
  refresh?: RefreshSource;
  currentUser?: CurrentUserSource;
  workspaceRecords?: ServiceEndpoints;
  /** The machine's zone (default: the host's get_timezone). */
  machineZone?: ZoneSource;
  /** The machine's zone changes (default: the host's machine.timezone). */
  machineZoneChanges?: ZoneChanges;
  /** The machine's wakes from sleep (default: the host's machine.resumed). */
  machineWakes?: WakeSource;
  /** The machine's network now (default: the host's get_network). */
  machineNetwork?: NetworkSource;
  /** The machine's network changes (default: the host's machine.network). */
  machineNetworkChanges?: NetworkChanges;
}

/** After a wake, workspace data whose last load ended longer ago than this is loaded again. */
export const WAKE_RELOAD_AGE_MS = 5 * 60 * 1000;

export class RootStore {
  /** Tokens, sign-in, sign-out and refresh. */
  readonly session: SessionStore;
  /** The authenticated request function, working for `session`. */
  readonly client: ServiceClient;
  /** The service's endpoints through `client`. */
  readonly api: ServiceEndpoints;
  readonly workspaceStore: WorkspaceStore;
  /** The selected workspace's loaded records. */
  readonly workspaceRecords: WorkspaceRecordsStore;
  /** The workspace view's tab, time panel, view mode and add-search. */
  readonly workspaceUi = new WorkspaceUiStore();
  /** The machine the page runs on: its time zone, its wakes and its network. */
  readonly machine: MachineStore;

  constructor(
    storage?: ConstructorParameters<typeof WorkspaceStore>[0],
    sources: RootStoreSources = {},
  ) {
    this.session = new SessionStore({
      refresh: sources.refresh,
      onExpired: () => this.dropSignedInState(),
    });
    this.client = createServiceClient(this.session);
    this.api = serviceEndpoints(this.client);
    this.workspaceStore = new WorkspaceStore(
      storage,
      sources.currentUser ?? (() => this.api.getCurrentUser()),
    );
    this.workspaceRecords = new WorkspaceRecordsStore(sources.workspaceRecords ?? this.api);
    this.machine = new MachineStore(
      sources.machineZone ?? (() => invokeCommand('get_timezone')),
      document,
      {
        zoneChanges: sources.machineZoneChanges ?? onMachineTimeZone,
        wakes: sources.machineWakes ?? onMachineResumed,
        onWake: () => this.workspaceRecords.reloadIfOlderThan(WAKE_RELOAD_AGE_MS),
        network: sources.machineNetwork ?? readNetworkOnline,
        networkChanges: sources.machineNetworkChanges ?? onNetworkChanged,
        // What failed to load for want of a network is loaded once when it returns.
        onOnline: () => this.workspaceRecords.reloadIfFailed(),
      },
    );
  }

  signIn(tokens: Parameters<SessionStore['signIn']>[0]): void {
    this.session.signIn(tokens);
  }

  /** Sign-out: the tokens go, and every store drops its records and the answers still under way. */
  signOut(): void {
    this.session.signOut();
    this.dropSignedInState();
  }

  private dropSignedInState(): void {
    this.workspaceStore.signOut();
    this.workspaceRecords.clear();
    this.workspaceUi.reset();
  }
}

export const RootStoreContext = createContext<RootStore | null>(null);

export function useRootStore(): RootStore {
  const store = useContext(RootStoreContext);
  if (!store) throw new Error('RootStore is not provided');
  return store;
}
