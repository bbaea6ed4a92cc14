// The gear menu in the footer: the user's name, the workspaces, workspace actions, the
// website, the update centre and logout. It opens upwards; the App root owns the open flag.
// Opened, it takes the focus on its first item; the arrow keys move between its items and
// Escape closes it, giving the focus back to the gear.
import { ExternalLink, LogOut, type LucideIcon, RefreshCw, Settings, X } from 'lucide-react';
import { type KeyboardEvent, type RefObject, useEffect, useRef, useState } from 'react';
import { moveFocusByKey, useLayer } from '../components/layers';
import type { Workspace } from '../api/records';
import { type UsageEventName, trackEvent } from '../session/usage';
import { StartAtLoginItem } from './StartAtLoginItem';
import { workspaceKey } from './WorkspaceStore';
import '../style/frame-menu.css';

export interface UserMenuProps {
  workspaces: readonly Workspace[];
  selectedWorkspace: Workspace | null;
  refreshingWorkspace: boolean;
  username: string;
  onLogout: () => void;
  onWorkspaceSelect: (workspace: Workspace) => void;
  onWorkspaceExit: () => void;
  onWorkspaceRefresh: () => void;
  onCheckForUpdates: () => void;
  isOpen: boolean;
  onToggle: () => void;
  menuRef?: RefObject<HTMLDivElement | null>;
  /** Opens the dashboard in the system browser. */
  onOpenWebsite: () => void;
}

export function UserMenu(props: UserMenuProps) {
  const {
    workspaces,
    selectedWorkspace,
    refreshingWorkspace,
    username,
    isOpen,
    onToggle,
    menuRef,
  } = props;
  // The flag as it is when an awaited action resumes: closing a menu the user has
  // already closed would open it again.
  const openNow = useRef(isOpen);
  openNow.current = isOpen;
  const close = () => {
    if (openNow.current) onToggle();
  };
  const triggerRef = useRef<HTMLButtonElement>(null);
  const dropdownRef = useRef<HTMLDivElement>(null);
  const [announcer, setAnnouncer] = useState<HTMLDivElement | null>(null);
  useLayer(isOpen, close, { container: dropdownRef, opener: triggerRef });

  useEffect(() => {
    if (!isOpen) return;
    dropdownRef.current?.scrollTo?.({ top: 0 });
    menuItems(dropdownRef.current)[0]?.focus({ preventScroll: true });
  }, [isOpen]);

  const onMenuKeyDown = (event: KeyboardEvent) => {
    moveFocusByKey(event, menuItems(dropdownRef.current));
  };

  // Every action that posts a usage event waits for the post before it acts.
  const after = (event: UsageEventName, action: () => void) => async () => {
    await trackEvent(event);
    action();
  };

  return (
    <div className="user-menu" ref={menuRef}>
      <button
        ref={triggerRef}
        type="button"
        className={isOpen ? 'user-menu-trigger active' : 'user-menu-trigger'}
        aria-label="User menu"
        aria-haspopup="menu"
        aria-expanded={isOpen}
        onClick={onToggle}
      >
        <Settings size={16} aria-hidden="true" />
      </button>
      {/* The menu's failures are announced from here: it is there before they happen, and
          outside the menu, which holds only its items. */}
      <div className="visually-hidden" aria-live="assertive" ref={setAnnouncer} />
      {isOpen && (
        <div
          className="user-menu-dropdown"
          role="menu"
          aria-label="User menu"
          ref={dropdownRef}
          onKeyDown={onMenuKeyDown}
        >
          <div className="user-menu-content">
            {username !== '' && <div className="user-menu-username">{username}</div>}
            {workspaces.length > 0 && (
              <>
                <div className="user-menu-section-header">Workspaces</div>
                {workspaces.map((workspace, index) => {
                  const key = workspaceKey(workspace);
                  const active =
                    selectedWorkspace !== null &&
                    workspace.workspace_id === selectedWorkspace.workspace_id;
                  return (
                    <button
                      key={`${key ?? ''}#${index}`}
                      type="button"
                      role="menuitemradio"
                      aria-checked={active}
                      className={active ? 'user-menu-item active' : 'user-menu-item'}
                      onClick={() => props.onWorkspaceSelect(workspace)}
                    >
                      <span>{workspace.workspace_name}</span>
                    </button>
                  );
                })}
                <div className="user-menu-divider" role="separator" />
              </>
            )}
            {selectedWorkspace && (
              <>
                <button
                  type="button"
                  role="menuitem"
                  className="user-menu-item"
                  disabled={refreshingWorkspace}
                  onClick={after('app_user_menu_refresh_workspace', props.onWorkspaceRefresh)}
                >
                  <RefreshCw
                    size={16}
                    aria-hidden="true"
                    className={refreshingWorkspace ? 'spinning' : undefined}
                  />
                  <span>{refreshingWorkspace ? 'Refreshing...' : 'Refresh Workspace'}</span>
                </button>
                <MenuItem
                  icon={X}
                  label="Exit Workspace"
                  onClick={after('app_user_menu_exit_workspace', () => {
                    props.onWorkspaceExit();
                    close();
                  })}
                />
                <div className="user-menu-divider" role="separator" />
              </>
            )}
            {/* Above the other app items: the menu opens upwards, so theirs stay in place. */}
            <StartAtLoginItem announcer={announcer} />
            <MenuItem
              icon={ExternalLink}
              label="Open Website"
              onClick={after('app_user_menu_open_website', props.onOpenWebsite)}
            />
            <MenuItem
              icon={RefreshCw}
              label="Check for updates"
              onClick={after('app_user_menu_check_updates', () => {
                props.onCheckForUpdates();
                close();
              })}
            />
            <MenuItem
              icon={LogOut}
              label="Logout"
              onClick={after('app_user_menu_logout', props.onLogout)}
            />
          </div>
        </div>
      )}
    </div>
  );
}

/** The menu's enabled items, top to bottom. */
function menuItems(menu: HTMLElement | null): HTMLElement[] {
  if (menu === null) return [];
  return [...menu.querySelectorAll<HTMLElement>('[role^="menuitem"]:not(:disabled)')];
}

interface MenuItemProps {
  icon: LucideIcon;
  label: string;
  onClick: () => void;
}

function MenuItem({ icon: Icon, label, onClick }: MenuItemProps) {
  return (
    <button type="button" role="menuitem" className="user-menu-item" onClick={onClick}>
      <Icon size={16} aria-hidden="true" />
      <span>{label}</span>
    </button>
  );
}
