// The signed-in view: loads the user's workspaces, selects one on first use, shows the
// chooser or the selected workspace's view, and the footer with the time-zone tools and the
// user menu. It owns the time shift and mirrors the workspace view's state on timers.
import { LayoutList, List, LoaderCircle, Plus, RefreshCw } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { type RefObject, useCallback, useEffect, useRef, useState } from 'react';
import {
  type CurrentUser,
  type DstData,
  type HolidayData,
  type User,
  type Workspace,
  getCurrentUser,
} from '../session/api';
import { type TabId, trackEvent } from '../session/usage';
import { settings } from '../settings';
import { openUrl } from '../shell';
import { formatTime24 } from '../timeviews/formats';
import { DatePicker } from '../timeviews/timeshift/DatePicker';
import { useTimeShift } from '../timeviews/timeshift/useTimeShift';
import { useRootStore } from './RootStore';
import { UserMenu } from './UserMenu';
import { WorkspaceView, type WorkspaceViewHandle } from './WorkspaceView';
import { workspaceKey } from './WorkspaceStore';
import '../style/frame-footer.css';

export interface MainViewProps {
  onLogout: () => void;
  onCheckForUpdates: () => void;
  isUserMenuOpen: boolean;
  onUserMenuToggle: () => void;
  userMenuRef: RefObject<HTMLDivElement | null>;
}

/** Workspace refreshes stay on screen at least this long. */
export const MIN_REFRESH_MS = 1000;
export const ADD_SEARCH_POLL_MS = 100;
export const SNAPSHOT_POLL_MS = 500;
export const SNAPSHOT_FOLLOW_UPS_MS = [100, 1000, 2000] as const;

interface DataSnapshot {
  dstData: DstData | null;
  holidaysData: HolidayData | null;
  users: User[];
}

const EMPTY_SNAPSHOT: DataSnapshot = { dstData: null, holidaysData: null, users: [] };

export function dashboardUrl(): string {
  return `${settings.websiteOrigin}/dashboard`;
}

function openDashboard(): void {
  openUrl(dashboardUrl()).catch((error: unknown) =>
    console.error('Failed to open dashboard:', error),
  );
}

function workspacesOf(user: CurrentUser | null | undefined): Workspace[] {
  return Array.isArray(user?.workspaces) ? user.workspaces : [];
}

/** Resolves once `ms` have passed since `startedAt` (Date.now time). */
function holdUntil(startedAt: number, ms: number): Promise<void> {
  const remaining = startedAt + ms - Date.now();
  return remaining > 0 ? new Promise((done) => setTimeout(done, remaining)) : Promise.resolve();
}

export const MainView = observer(function MainView({
  onLogout,
  onCheckForUpdates,
  isUserMenuOpen,
  onUserMenuToggle,
  userMenuRef,
}: MainViewProps) {
  const { workspaceStore: store } = useRootStore();
  const [currentUser, setCurrentUser] = useState<CurrentUser | null>(null);
  const [activeTab, setActiveTab] = useState<TabId>('timezones');
  const [timePanelOpen, setTimePanelOpen] = useState(false);
  const [addSearchOpen, setAddSearchOpen] = useState(false);
  const [chartMode, setChartMode] = useState(false);
  const [snapshot, setSnapshot] = useState<DataSnapshot>(EMPTY_SNAPSHOT);
  const timeShift = useTimeShift();

  const viewRef = useRef<WorkspaceViewHandle>(null);
  const snapshotJson = useRef(JSON.stringify(EMPTY_SNAPSHOT));
  const menuOpen = useRef(isUserMenuOpen);
  menuOpen.current = isUserMenuOpen;
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Initial load, once per main view.
  const loadStarted = useRef(false);
  useEffect(() => {
    if (loadStarted.current) return;
    loadStarted.current = true;
    (async () => {
      store.setLoadingWorkspaces(true);
      try {
        const user = await getCurrentUser();
        if (mounted.current) setCurrentUser(user);
        const list = workspacesOf(user);
        store.setWorkspaces(list);
        if (list.length > 0 && !store.selectedWorkspace) store.setSelectedWorkspace(list[0]);
      } catch (error) {
        console.error('Failed to load workspaces:', error);
      } finally {
        store.setLoadingWorkspaces(false);
      }
    })();
  }, [store]);

  // "Refresh" of the empty state.
  const refreshWorkspaces = useCallback(async () => {
    const startedAt = Date.now();
    store.setLoadingWorkspaces(true);
    try {
      const list = workspacesOf(await getCurrentUser());
      store.setWorkspaces(list);
      if (list.length > 0 && !store.selectedWorkspace) store.setSelectedWorkspace(list[0]);
    } catch (error) {
      console.error('Failed to refresh workspaces:', error);
    }
    await holdUntil(startedAt, MIN_REFRESH_MS);
    store.setLoadingWorkspaces(false);
  }, [store]);

  // "Refresh Workspace" of the menu: ends with the chooser over the fresh list.
  const refreshWorkspace = useCallback(async () => {
    if (!store.selectedWorkspace || store.refreshingWorkspace) return;
    const startedAt = Date.now();
    const wasOpen = menuOpen.current;
    store.setRefreshingWorkspace(true);
    try {
      store.setWorkspaces(workspacesOf(await getCurrentUser()));
    } catch (error) {
      console.error('Failed to refresh workspace:', error);
    }
    await holdUntil(startedAt, MIN_REFRESH_MS);
    store.setRefreshingWorkspace(false);
    store.setSelectedWorkspace(null);
    if (wasOpen && menuOpen.current) onUserMenuToggle();
  }, [store, onUserMenuToggle]);

  const selected = store.selectedWorkspace;
  const selectedKey = workspaceKey(selected);
  const hasValidId =
    selected !== null &&
    selected.workspace_id !== undefined &&
    selected.workspace_id !== null &&
    selected.workspace_id !== '';
  const showsWorkspaceView = !store.loadingWorkspaces && store.workspaces.length > 0 && hasValidId;

  // A new workspace view starts in the clock view with its search closed.
  useEffect(() => {
    if (!showsWorkspaceView) {
      setChartMode(false);
      setAddSearchOpen(false);
    }
  }, [showsWorkspaceView]);

  // Mirror of the list's add-search: read after every tab change, and every 100 ms on the
  // time-zone tab.
  useEffect(() => {
    const read = () => {
      const view = viewRef.current;
      if (!view) return;
      const open = view.isAddSearchOpen();
      setAddSearchOpen((previous) => (previous === open ? previous : open));
    };
    read();
    if (activeTab !== 'timezones') return;
    const timer = setInterval(read, ADD_SEARCH_POLL_MS);
    return () => clearInterval(timer);
  }, [activeTab]);

  // Snapshot of the workspace view's data for the date picker: at once, every 500 ms, and
  // 100, 1000 and 2000 ms after a change of workspace or tab. Replaced only when it differs.
  useEffect(() => {
    const read = () => {
      const view = viewRef.current;
      if (!view) return;
      const next: DataSnapshot = {
        dstData: view.getDstData(),
        holidaysData: view.getHolidaysData(),
        users: view.getUsers(),
      };
      const json = JSON.stringify(next);
      if (json === snapshotJson.current) return;
      snapshotJson.current = json;
      setSnapshot(next);
    };
    read();
    const interval = setInterval(read, SNAPSHOT_POLL_MS);
    const followUps = SNAPSHOT_FOLLOW_UPS_MS.map((ms) => setTimeout(read, ms));
    return () => {
      clearInterval(interval);
      followUps.forEach(clearTimeout);
    };
  }, [selectedKey, activeTab]);

  const closeTimePanel = () => {
    if (timePanelOpen) viewRef.current?.toggleTimeFilter();
  };

  const pressAdd = () => {
    closeTimePanel();
    viewRef.current?.toggleAddSearch();
    setTimeout(() => {
      const view = viewRef.current;
      if (view) setAddSearchOpen(view.isAddSearchOpen());
    }, 0);
  };

  const pressTimeFilter = async () => {
    viewRef.current?.toggleTimeFilter();
    await trackEvent('app_filter_time_toggle');
  };

  const pressViewMode = async () => {
    closeTimePanel();
    const next = !chartMode;
    setChartMode(next);
    const mode = next ? 'chart' : 'clock';
    viewRef.current?.setViewMode(mode);
    await trackEvent(`app_view_mode_switch_${mode}`);
  };

  const onFilterStateChange = useCallback(
    (_first: boolean, panelOpen: boolean) => setTimePanelOpen(panelOpen),
    [],
  );

  let content: React.ReactNode;
  if (store.loadingWorkspaces) {
    content = (
      <div className="tab-placeholder loading-container">
        <LoaderCircle size={32} className="loading-spinner" aria-hidden="true" />
        <p>Loading workspaces...</p>
      </div>
    );
  } else if (store.workspaces.length === 0) {
    const url = dashboardUrl();
    const follow = (event: React.MouseEvent) => {
      event.preventDefault();
      openDashboard();
    };
    content = (
      <div className="empty-state">
        <h3 className="empty-state-title">No workspaces found</h3>
        <p className="empty-state-description">Create a workspace to get started with Quorlan</p>
        <div className="empty-state-actions">
          <button type="button" className="refresh-button" onClick={() => void refreshWorkspaces()}>
            <RefreshCw size={16} aria-hidden="true" />
            Refresh
          </button>
          <a className="dashboard-link" href={url} onClick={follow}>
            Go to Dashboard
          </a>
        </div>
        <p className="empty-state-hint">
          Visit{' '}
          <a className="link" href={url} onClick={follow}>
            {url}
          </a>{' '}
          to create a workspace
        </p>
      </div>
    );
  } else if (!selected) {
    content = (
      <div className="empty-state">
        <h3 className="empty-state-title">Please select a workspace</h3>
        <div className="workspace-selection-list">
          {store.workspaces.map((workspace, index) => (
            <button
              key={`${workspaceKey(workspace) ?? ''}#${index}`}
              type="button"
              className="workspace-select-button"
              onClick={() => store.setSelectedWorkspace(workspace)}
            >
              <span>{workspace.workspace_name}</span>
            </button>
          ))}
        </div>
      </div>
    );
  } else if (!hasValidId) {
    content = (
      <div className="tab-placeholder">
        <p>Invalid workspace selected</p>
      </div>
    );
  }

  const showsTools = selected !== null && activeTab === 'timezones';
  const username = currentUser?.username || currentUser?.email || '';

  return (
    <div className="main-app">
      {showsWorkspaceView ? (
        <WorkspaceView
          ref={viewRef}
          workspaceId={selected.workspace_id}
          selectedUsers={store.selectedUsers}
          selectedTimezones={store.selectedTimezones}
          onUserToggle={(id) => store.toggleUser(id)}
          onTimezoneToggle={(zone) => store.toggleTimezone(zone)}
          onActiveTabChange={setActiveTab}
          onFilterStateChange={onFilterStateChange}
          selectedTimezone={timeShift.selectedTimezone}
          selectedDate={timeShift.selectedDate}
          selectedTime={timeShift.selectedTime}
          onSelectedTimeChange={timeShift.setSelectedTime}
          effectiveDateTime={timeShift.effectiveDateTime}
        />
      ) : (
        <div className="app-content">{content}</div>
      )}
      <footer className="app-footer">
        {showsTools && (
          <>
            <button
              type="button"
              className={addSearchOpen ? 'timezone-add-button active' : 'timezone-add-button'}
              aria-label="Add timezone"
              onClick={pressAdd}
            >
              <Plus size={16} aria-hidden="true" />
              Add
            </button>
            <DatePicker
              selectedDate={timeShift.selectedDate}
              selectedTimezone={timeShift.selectedTimezone}
              onDateChange={timeShift.setSelectedDate}
              onOpen={closeTimePanel}
              dstData={snapshot.dstData}
              holidaysData={snapshot.holidaysData}
              users={snapshot.users}
            />
            <button
              type="button"
              className={timePanelOpen ? 'timezone-filter-button active' : 'timezone-filter-button'}
              aria-label="Filter by time"
              aria-pressed={timePanelOpen}
              onClick={() => void pressTimeFilter()}
            >
              {formatTime24(timeShift.effectiveDateTime)}
            </button>
            <button
              type="button"
              className="timezone-filter-button"
              aria-label={chartMode ? 'Switch to clock view' : 'Switch to chart view'}
              onClick={() => void pressViewMode()}
            >
              {chartMode ? (
                <LayoutList size={16} aria-hidden="true" />
              ) : (
                <List size={16} aria-hidden="true" />
              )}
            </button>
          </>
        )}
        <div className={showsTools ? 'user-menu-container with-buttons' : 'user-menu-container'}>
          <UserMenu
            workspaces={store.workspaces}
            selectedWorkspace={selected}
            refreshingWorkspace={store.refreshingWorkspace}
            username={username}
            onLogout={onLogout}
            onWorkspaceSelect={(workspace) => store.setSelectedWorkspace(workspace)}
            onWorkspaceExit={() => store.setSelectedWorkspace(null)}
            onWorkspaceRefresh={() => void refreshWorkspace()}
            onCheckForUpdates={onCheckForUpdates}
            onOpenWebsite={openDashboard}
            isOpen={isUserMenuOpen}
            onToggle={onUserMenuToggle}
            menuRef={userMenuRef}
          />
        </div>
      </footer>
    </div>
  );
});
