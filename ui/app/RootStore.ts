import { createContext, useContext } from 'react';
import { getCurrentUser } from '../api/endpoints';
import { WorkspaceDataStore, type WorkspaceDataSource } from '../frame/WorkspaceDataStore';
import { type CurrentUserSource, WorkspaceStore } from './WorkspaceStore';

export interface RootStoreSources {
  currentUser?: CurrentUserSource;
  workspaceData?: WorkspaceDataSource;
}

/** The page's one store; views reach it through the context below. */
export class RootStore {
  readonly workspaceStore: WorkspaceStore;
  readonly workspaceData: WorkspaceDataStore;

  constructor(
    storage?: ConstructorParameters<typeof WorkspaceStore>[0],
    sources: RootStoreSources = {},
  ) {
    this.workspaceStore = new WorkspaceStore(storage, sources.currentUser ?? getCurrentUser);
    this.workspaceData = new WorkspaceDataStore(sources.workspaceData);
  }

  /** Sign-out: every store drops its records and the answers still under way. */
  signOut(): void {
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
