// One workspace: asks its records store to load the workspace's people, DST transitions,
// holidays and working hours, shows the tab strip and the active tab, and below the
// time-zone list the time panel. Its tab, panel, view mode and add-search live in the
// workspace UI store, which the main view's footer changes too.
import { LoaderCircle } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { useCallback, useEffect } from 'react';
import type { Temporal } from 'temporal-polyfill';
import type { Identifier } from '../api/records';
import { type TabId, trackEvent } from '../session/usage';
import { DstTab } from '../timeviews/dst/DstTab';
import { HolidaysTab } from '../timeviews/holidays/HolidaysTab';
import { AnniversariesTab } from '../timeviews/people/AnniversariesTab';
import { BirthdaysTab } from '../timeviews/people/BirthdaysTab';
import { TimePanel } from '../timeviews/timeshift/TimePanel';
import type { Moment } from '../timeviews/zones';
import { TimezoneList, type ViewMode } from '../timeviews/zonelist';
import { TAB_PANEL_ID, TabStrip, tabButtonId } from './TabStrip';
import type { WorkspaceRecordsStore } from './WorkspaceRecordsStore';
import type { WorkspaceUiStore } from './WorkspaceUiStore';

export type { ViewMode };
export { usersWithFavourites } from './WorkspaceRecordsStore';

export interface WorkspaceViewProps {
  workspaceId: Identifier;
  /** Where the workspace's records are loaded and kept. */
  records: WorkspaceRecordsStore;
  /** The view's tab, panel, view mode and add-search. */
  ui: WorkspaceUiStore;
  selectedUsers: ReadonlySet<Identifier>;
  selectedTimezones: ReadonlySet<string>;
  onUserToggle: (userId: Identifier) => void;
  onTimezoneToggle: (zone: string) => void;
  selectedTimezone: string;
  selectedDate: Moment;
  selectedTime: number | null;
  onSelectedTimeChange: (hours: number | null) => void;
  effectiveDateTime: Temporal.ZonedDateTime;
}

const NO_HANDLERS = () => {};

function placeholder(children: React.ReactNode, extra = '') {
  return <div className={`tab-placeholder${extra}`}>{children}</div>;
}

export const WorkspaceView = observer(function WorkspaceView(props: WorkspaceViewProps) {
  const {
    workspaceId,
    records,
    ui,
    selectedUsers,
    selectedTimezones,
    onUserToggle,
    onTimezoneToggle,
    selectedTimezone,
    selectedDate,
    selectedTime,
    onSelectedTimeChange,
    effectiveDateTime,
  } = props;
  const activeTab = ui.activeTab;

  // Loads the workspace's data on creation and on every change of workspace.
  useEffect(() => {
    if (workspaceId === '' || workspaceId === null || workspaceId === undefined) return;
    void records.load(workspaceId);
  }, [workspaceId, records]);

  // The add-search belongs to the list: when the list is not shown, it is closed.
  const listShown = activeTab === 'timezones' && records.isReady(workspaceId);
  useEffect(() => {
    if (!listShown) ui.setAddSearchOpen(false);
  }, [listShown, ui]);

  const onSearchOpenChange = useCallback((open: boolean) => ui.setAddSearchOpen(open), [ui]);

  const pressTab = useCallback(
    async (tab: TabId) => {
      ui.setActiveTab(tab);
      await trackEvent(`app_tab_switch_${tab}`);
    },
    [ui],
  );

  const data = records.data;
  const users = records.users;

  let content: React.ReactNode;
  if (records.isPending(workspaceId)) {
    content = placeholder(
      <>
        <LoaderCircle size={32} className="loading-spinner" aria-hidden="true" />
        <p>Loading workspace data...</p>
      </>,
      ' loading-container',
    );
  } else if (records.error !== null) {
    content = placeholder(<p className="error">{records.error}</p>);
  } else if (!data?.usersPayload) {
    content = placeholder(<p>No workspace data available</p>);
  } else if (activeTab === 'timezones') {
    content = (
      <TimezoneList
        users={users}
        currentUserId={data.currentUserId}
        onUserAdd={onUserToggle}
        onUserRemove={onUserToggle}
        onTimezoneAdd={onTimezoneToggle}
        onTimezoneRemove={onTimezoneToggle}
        onRemoveClick={NO_HANDLERS}
        searchOpen={ui.addSearchOpen}
        onSearchOpenChange={onSearchOpenChange}
        selectedUsers={selectedUsers}
        selectedTimezones={selectedTimezones}
        viewMode={ui.viewMode}
        timezoneWorkingHours={data.timezoneWorkingHours}
        userWorkingHours={data.userWorkingHours}
        effectiveDateTime={effectiveDateTime}
        selectedTimezone={selectedTimezone}
        dstData={data.dstData}
        holidaysData={data.holidaysData}
        selectedDate={selectedDate}
      />
    );
  } else if (activeTab === 'holidays') {
    const holidays = Array.isArray(data.holidaysData?.holidays) ? data.holidaysData.holidays : [];
    content = <HolidaysTab holidays={holidays} users={users} />;
  } else if (activeTab === 'dst') {
    content = <DstTab workspaceId={workspaceId} dstData={data.dstData} users={users} />;
  } else if (activeTab === 'anniversaries') {
    content = <AnniversariesTab users={users} />;
  } else {
    content = <BirthdaysTab users={users} />;
  }

  return (
    <>
      <TabStrip
        activeTab={activeTab}
        onTabPress={(tab) => void pressTab(tab)}
        onTabStep={(tab) => ui.setActiveTab(tab)}
      />
      <div
        className="app-content"
        id={TAB_PANEL_ID}
        role="tabpanel"
        aria-labelledby={tabButtonId(activeTab)}
        tabIndex={0}
      >
        {content}
      </div>
      {activeTab === 'timezones' && ui.timePanelOpen && (
        <TimePanel
          selectedTime={selectedTime}
          effectiveDateTime={effectiveDateTime}
          onSelectedTimeChange={onSelectedTimeChange}
          onClose={() => ui.closeTimePanel()}
        />
      )}
    </>
  );
});
