// The page's one store: one store per kind of state. Views reach it through the
// context below, read its stores and call their actions.
import { createContext, useContext } from 'react';
import { type ServiceClient, createServiceClient } from '../api/client';
import { type ServiceEndpoints, serviceEndpoints } from '../api/endpoints';
import { WorkspaceDataStore } from '../frame/WorkspaceDataStore';
import { type RefreshSource, SessionStore } from './SessionStore';
import { type CurrentUserSource, WorkspaceStore } from './WorkspaceStore';

export interface RootStoreSources {
  /** The service's token refresh (default: the real endpoint). */
  refresh?: RefreshSource;
  currentUser?: CurrentUserSource;
  workspaceData?: ServiceEndpoints;
}

export class RootStore {
  /** Tokens, sign-in, sign-out and refresh. */
  readonly session: SessionStore;
  /** The authenticated request function, working for `session`. */
  readonly client: ServiceClient;
  /** The service's endpoints through `client`. */
  readonly api: ServiceEndpoints;
  readonly workspaceStore: WorkspaceStore;
  readonly workspaceData: WorkspaceDataStore;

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
    this.workspaceData = new WorkspaceDataStore(sources.workspaceData ?? this.api);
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
    this.workspaceData.clear();
  }
}

export const RootStoreContext = createContext<RootStore | null>(null);

export function useRootStore(): RootStore {
  const store = useContext(RootStoreContext);
  if (!store) throw new Error('RootStore is not provided');
  return store;
}
