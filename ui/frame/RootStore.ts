import { createContext, useContext } from 'react';
import { WorkspaceStore } from './WorkspaceStore';

/** The page's one store; views reach it through the context below. */
export class RootStore {
  readonly workspaceStore: WorkspaceStore;

  constructor(storage?: ConstructorParameters<typeof WorkspaceStore>[0]) {
    this.workspaceStore = new WorkspaceStore(storage);
  }
}

export const RootStoreContext = createContext<RootStore | null>(null);

export function useRootStore(): RootStore {
  const store = useContext(RootStoreContext);
  if (!store) throw new Error('RootStore is not provided');
  return store;
}
