// The signed-in view: loads the current user, lists the workspaces and offers
// logout.
import { Check, LoaderCircle, LogOut } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { type RefObject, useEffect, useState } from 'react';
import { type CurrentUser, getCurrentUser } from '../session/api';
import { trackEvent } from '../session/usage';
import { useRootStore } from './RootStore';
import { workspaceKey } from './WorkspaceStore';

export interface MainViewProps {
  onLogout: () => void;
  onCheckForUpdates: () => void;
  isUserMenuOpen: boolean;
  onUserMenuToggle: () => void;
  userMenuRef: RefObject<HTMLDivElement | null>;
}

export const MainView = observer(function MainView({ onLogout, userMenuRef }: MainViewProps) {
  const { workspaceStore: store } = useRootStore();
  const [currentUser, setCurrentUser] = useState<CurrentUser | null>(null);

  useEffect(() => {
    let active = true;
    (async () => {
      store.setLoadingWorkspaces(true);
      try {
        const user = await getCurrentUser();
        if (!active) return;
        setCurrentUser(user);
        const list = Array.isArray(user.workspaces) ? user.workspaces : [];
        store.setWorkspaces(list);
        if (list.length > 0 && !store.selectedWorkspace) store.setSelectedWorkspace(list[0]);
      } catch (error) {
        console.error('Failed to load workspaces:', error);
      } finally {
        store.setLoadingWorkspaces(false);
      }
    })();
    return () => {
      active = false;
    };
  }, [store]);

  const handleLogout = async () => {
    await trackEvent('app_user_menu_logout');
    onLogout();
  };

  const username = currentUser?.username || currentUser?.email || '';
  const selectedKey = workspaceKey(store.selectedWorkspace);

  let content;
  if (store.loadingWorkspaces) {
    content = (
      <div className="tab-placeholder loading-container">
        <LoaderCircle size={32} className="loading-spinner" aria-hidden="true" />
        <p>Loading workspaces...</p>
      </div>
    );
  } else if (store.workspaces.length === 0) {
    content = (
      <div className="empty-state">
        <h3 className="empty-state-title">No workspaces found</h3>
        <p className="empty-state-description">Create a workspace to get started with Quorlan</p>
      </div>
    );
  } else {
    content = (
      <div className="empty-state">
        <h3 className="empty-state-title">Workspaces</h3>
        <div className="workspace-selection-list" role="list">
          {store.workspaces.map((workspace, index) => {
            const key = workspaceKey(workspace);
            const selected = key !== null && key === selectedKey;
            return (
              <button
                key={key ?? `index-${index}`}
                type="button"
                role="listitem"
                className={selected ? 'workspace-select-button active' : 'workspace-select-button'}
                aria-current={selected ? 'true' : undefined}
                onClick={() => store.setSelectedWorkspace(workspace)}
              >
                <span>{workspace.workspace_name}</span>
                {selected && <Check size={16} aria-hidden="true" />}
              </button>
            );
          })}
        </div>
      </div>
    );
  }

  return (
    <div className="main-app">
      <main className="app-content">{content}</main>
      <footer className="app-footer">
        {username && <span className="app-footer-user">{username}</span>}
        <div className="user-menu-container">
          <div className="user-menu" ref={userMenuRef}>
            <button type="button" className="user-menu-trigger" onClick={handleLogout}>
              <LogOut size={16} aria-hidden="true" />
              Logout
            </button>
          </div>
        </div>
      </footer>
    </div>
  );
});
