// One workspace: asks its data store to load the workspace's people, DST transitions,
// holidays and working hours, shows the tab strip and the active tab, and below the
// time-zone list the time panel. The main view drives it through the handle; the footer
// reads the same data store.
import { LoaderCircle } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { forwardRef, useCallback, useEffect, useImperativeHandle, useRef, useState } from 'react';
import type { Temporal } from 'temporal-polyfill';
import type { Identifier } from '../api/records';
import { type TabId, trackEvent } from '../session/usage';
import { DstTab } from '../timeviews/dst/DstTab';
import { HolidaysTab } from '../timeviews/holidays/HolidaysTab';
import { AnniversariesTab } from '../timeviews/people/AnniversariesTab';
import { BirthdaysTab } from '../timeviews/people/BirthdaysTab';
import { TimePanel } from '../timeviews/timeshift/TimePanel';
import type { Moment } from '../timeviews/zones';
import { TimezoneList, type TimezoneListHandle, type ViewMode } from '../timeviews/zonelist';
import { TabStrip } from './TabStrip';
import type { WorkspaceDataStore } from './WorkspaceDataStore';

export type { ViewMode };
export { usersWithFavourites } from './WorkspaceDataStore';

/** What the main view can ask of the workspace view. */
export interface WorkspaceViewHandle {
  toggleTimeFilter(): void;
  toggleAddSearch(): void;
  setViewMode(mode: ViewMode): void;
}

export interface WorkspaceViewProps {
  workspaceId: Identifier;
  /** Where the workspace's records are loaded and kept. */
  dataStore: WorkspaceDataStore;
  selectedUsers: ReadonlySet<Identifier>;
  selectedTimezones: ReadonlySet<string>;
  onUserToggle: (userId: Identifier) => void;
  onTimezoneToggle: (zone: string) => void;
  onActiveTabChange?: (tab: TabId) => void;
  /** The first flag is always false; the second tells whether the time panel is open. */
  onFilterStateChange?: (first: boolean, timePanelOpen: boolean) => void;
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

export const WorkspaceView = observer(
  forwardRef<WorkspaceViewHandle, WorkspaceViewProps>(function WorkspaceView(props, ref) {
    const {
      workspaceId,
      dataStore,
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

    const [activeTab, setActiveTab] = useState<TabId>('timezones');
    const [timePanelOpen, setTimePanelOpen] = useState(false);
    const [viewMode, setViewMode] = useState<ViewMode>('clock');

    const listRef = useRef<TimezoneListHandle>(null);
    const currentTab = useRef(activeTab);
    currentTab.current = activeTab;

    const latest = useRef(props);
    latest.current = props;

    // Loads the workspace's data on creation and on every change of workspace.
    useEffect(() => {
      if (workspaceId === '' || workspaceId === null || workspaceId === undefined) return;
      void dataStore.load(workspaceId);
    }, [workspaceId, dataStore]);

    // A list that goes away takes its open search with it.
    useEffect(() => {
      if (activeTab !== 'timezones') dataStore.setAddSearchOpen(false);
    }, [activeTab, dataStore]);
    useEffect(() => () => dataStore.setAddSearchOpen(false), [dataStore]);

    // Report the active tab and the panel state once at creation and after every change.
    useEffect(() => {
      latest.current.onActiveTabChange?.(activeTab);
    }, [activeTab]);
    useEffect(() => {
      latest.current.onFilterStateChange?.(false, timePanelOpen);
    }, [timePanelOpen]);

    const onSearchOpenChange = useCallback(
      (open: boolean) => dataStore.setAddSearchOpen(open),
      [dataStore],
    );

    useImperativeHandle(
      ref,
      (): WorkspaceViewHandle => ({
        toggleTimeFilter: () => setTimePanelOpen((open) => !open),
        toggleAddSearch: () => {
          const list = listRef.current;
          if (currentTab.current !== 'timezones' || !list) return;
          if (list.isSearchOpen()) list.closeSearch();
          else list.openSearch();
        },
        setViewMode: (mode) => setViewMode(mode),
      }),
      [],
    );

    const pressTab = useCallback(async (tab: TabId) => {
      setActiveTab(tab);
      await trackEvent(`app_tab_switch_${tab}`);
    }, []);

    const pending = dataStore.isPending(workspaceId);
    const data = dataStore.data;
    const users = dataStore.users;

    let content: React.ReactNode;
    if (pending) {
      content = placeholder(
        <>
          <LoaderCircle size={32} className="loading-spinner" aria-hidden="true" />
          <p>Loading workspace data...</p>
        </>,
        ' loading-container',
      );
    } else if (dataStore.error !== null) {
      content = placeholder(<p className="error">{dataStore.error}</p>);
    } else if (!data?.usersPayload) {
      content = placeholder(<p>No workspace data available</p>);
    } else if (activeTab === 'timezones') {
      content = (
        <TimezoneList
          ref={listRef}
          users={users}
          currentUserId={data.currentUserId}
          onUserAdd={onUserToggle}
          onUserRemove={onUserToggle}
          onTimezoneAdd={onTimezoneToggle}
          onTimezoneRemove={onTimezoneToggle}
          onRemoveClick={NO_HANDLERS}
          onSearchOpenChange={onSearchOpenChange}
          selectedUsers={selectedUsers}
          selectedTimezones={selectedTimezones}
          viewMode={viewMode}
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
          onTabStep={setActiveTab}
        />
        <div className="app-content">{content}</div>
        {activeTab === 'timezones' && timePanelOpen && (
          <TimePanel
            selectedTime={selectedTime}
            effectiveDateTime={effectiveDateTime}
            onSelectedTimeChange={onSelectedTimeChange}
          />
        )}
      </>
    );
  }),
);
