// The signed-in view: asks the workspace store to load the user's workspaces, shows the
// chooser or the selected workspace's view, and the footer with the time-zone tools and the
// user menu. It owns the time shift; the footer reads and changes the workspace view's UI
// store and observes its records store.
import { LayoutList, List, LoaderCircle, Plus, RefreshCw } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { type RefObject, useCallback, useEffect, useRef } from 'react';
import { trackEvent } from '../session/usage';
import { settings } from '../settings';
import { openUrl } from '../shell';
import { formatTime24 } from '../timeviews/formats';
import { DatePicker } from '../timeviews/timeshift/DatePicker';
import { TIME_PANEL_ID } from '../timeviews/timeshift/TimePanel';
import { useTimeShift } from '../timeviews/timeshift/useTimeShift';
import { WorkspaceView } from '../workspace/WorkspaceView';
import { OfflineNotice } from './OfflineNotice';
import { useRootStore } from './RootStore';
import { UserMenu } from './UserMenu';
import { workspaceKey } from './WorkspaceStore';
import '../style/frame-footer.css';

export { MIN_REFRESH_MS } from './WorkspaceStore';

export interface MainViewProps {
  onLogout: () => void;
  onCheckForUpdates: () => void;
  isUserMenuOpen: boolean;
  onUserMenuToggle: () => void;
  userMenuRef: RefObject<HTMLDivElement | null>;
}

export function dashboardUrl(): string {
  return `${settings.websiteOrigin}/dashboard`;
}

function openDashboard(): void {
  openUrl(dashboardUrl()).catch((error: unknown) =>
    console.error('Failed to open dashboard:', error),
  );
}

export const MainView = observer(function MainView({
  onLogout,
  onCheckForUpdates,
  isUserMenuOpen,
  onUserMenuToggle,
  userMenuRef,
}: MainViewProps) {
  const { workspaceStore: store, workspaceRecords, workspaceUi: ui, machine } = useRootStore();
  const offline = !machine.online;
  const timeShift = useTimeShift();
  const activeTab = ui.activeTab;
  const timePanelOpen = ui.timePanelOpen;
  const chartMode = ui.viewMode === 'chart';

  const menuOpen = useRef(isUserMenuOpen);
  menuOpen.current = isUserMenuOpen;

  // Initial load, once per main view.
  const loadStarted = useRef(false);
  useEffect(() => {
    if (loadStarted.current) return;
    loadStarted.current = true;
    void store.loadWorkspaces();
  }, [store]);

  // "Refresh Workspace" of the menu: ends with the chooser over the fresh list.
  const refreshWorkspace = useCallback(async () => {
    const wasOpen = menuOpen.current;
    const finished = await store.refreshWorkspace();
    if (finished && wasOpen && menuOpen.current) onUserMenuToggle();
  }, [store, onUserMenuToggle]);

  const selected = store.selectedWorkspace;
  const hasValidId =
    selected !== null &&
    selected.workspace_id !== undefined &&
    selected.workspace_id !== null &&
    selected.workspace_id !== '';
  const showsWorkspaceView = !store.loadingWorkspaces && store.workspaces.length > 0 && hasValidId;

  // A new workspace view starts on "timezones", in the clock view, with its panels closed.
  useEffect(() => {
    if (!showsWorkspaceView) ui.reset();
  }, [showsWorkspaceView, ui]);

  // The Add button reaches the list only while the list is shown.
  const listShown =
    showsWorkspaceView &&
    activeTab === 'timezones' &&
    workspaceRecords.showsRecords(selected.workspace_id, offline);
  const addSearchOpen = listShown && ui.addSearchOpen;

  const pressAdd = () => {
    ui.closeTimePanel();
    if (listShown) ui.setAddSearchOpen(!ui.addSearchOpen);
  };

  const pressTimeFilter = async () => {
    ui.toggleTimePanel();
    await trackEvent('app_filter_time_toggle');
  };

  const pressViewMode = async () => {
    ui.closeTimePanel();
    const mode = chartMode ? 'clock' : 'chart';
    ui.setViewMode(mode);
    await trackEvent(`app_view_mode_switch_${mode}`);
  };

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
          <button
            type="button"
            className="refresh-button"
            onClick={() => void store.refreshWorkspaces()}
          >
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
  const currentUser = store.currentUser;
  const username =
    (typeof currentUser?.username === 'string' && currentUser.username) ||
    (typeof currentUser?.email === 'string' && currentUser.email) ||
    '';

  return (
    <div className="main-app">
      {showsWorkspaceView ? (
        <WorkspaceView
          workspaceId={selected.workspace_id}
          records={workspaceRecords}
          ui={ui}
          selectedUsers={store.selectedUsers}
          selectedTimezones={store.selectedTimezones}
          onUserToggle={(id) => store.toggleUser(id)}
          onTimezoneToggle={(zone) => store.toggleTimezone(zone)}
          selectedTimezone={timeShift.selectedTimezone}
          selectedDate={timeShift.selectedDate}
          selectedTime={timeShift.selectedTime}
          onSelectedTimeChange={timeShift.setSelectedTime}
          onSelectedMomentChange={timeShift.setSelectedMoment}
          effectiveDateTime={timeShift.effectiveDateTime}
          offline={offline}
        />
      ) : (
        <div className="app-content">{content}</div>
      )}
      <OfflineNotice />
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
              onOpen={() => ui.closeTimePanel()}
              dstData={workspaceRecords.dstData}
              holidaysData={workspaceRecords.holidaysData}
              users={workspaceRecords.users}
            />
            <button
              type="button"
              className={timePanelOpen ? 'timezone-filter-button active' : 'timezone-filter-button'}
              aria-label={`Filter by time, ${formatTime24(timeShift.effectiveDateTime)}`}
              aria-pressed={timePanelOpen}
              aria-controls={timePanelOpen ? TIME_PANEL_ID : undefined}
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
