// One workspace: loads its people, DST transitions, holidays and working hours, shows the tab
// strip and the active tab, and below the time-zone list the time panel. The main view drives
// it through the handle.
import { LoaderCircle } from 'lucide-react';
import {
  forwardRef,
  useCallback,
  useEffect,
  useImperativeHandle,
  useMemo,
  useRef,
  useState,
} from 'react';
import type { Temporal } from 'temporal-polyfill';
import {
  type DstData,
  type HolidayData,
  type Identifier,
  type User,
  type UserWorkingHours,
  type WorkspaceUsers,
  type ZoneWorkingHours,
  getCurrentUser,
  getDstTransitions,
  getHolidays,
  getUserWorkingHours,
  getWorkspaceUsers,
  getZoneWorkingHours,
} from '../session/api';
import { type TabId, trackEvent } from '../session/usage';
import { DstTab } from '../timeviews/dst/DstTab';
import { HolidaysTab } from '../timeviews/holidays/HolidaysTab';
import { AnniversariesTab } from '../timeviews/people/AnniversariesTab';
import { BirthdaysTab } from '../timeviews/people/BirthdaysTab';
import { TimePanel } from '../timeviews/timeshift/TimePanel';
import type { Moment } from '../timeviews/zones';
import { TimezoneList, type TimezoneListHandle, type ViewMode } from '../timeviews/zonelist';
import { TabStrip } from './TabStrip';

export type { ViewMode };

/** What the main view can ask of the workspace view. */
export interface WorkspaceViewHandle {
  toggleTimeFilter(): void;
  toggleAddSearch(): void;
  isAddSearchOpen(): boolean;
  setViewMode(mode: ViewMode): void;
  getDstData(): DstData | null;
  getHolidaysData(): HolidayData | null;
  getUsers(): User[];
}

export interface WorkspaceViewProps {
  workspaceId: Identifier;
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

interface LoadedData {
  usersPayload: WorkspaceUsers;
  dstData: DstData;
  holidaysData: HolidayData;
  timezoneWorkingHours: ZoneWorkingHours[];
  userWorkingHours: UserWorkingHours[];
  currentUserId: Identifier | null;
}

function isSetId(id: unknown): id is Identifier {
  return (
    (typeof id === 'number' && id !== 0 && Number.isFinite(id)) ||
    (typeof id === 'string' && id !== '')
  );
}

/** The payload's users, each marked `is_favorited` when its id is among the favourites (strictly). */
export function usersWithFavourites(payload: WorkspaceUsers | null | undefined): User[] {
  if (!payload) return [];
  const users = Array.isArray(payload.users) ? payload.users : [];
  const favourites = Array.isArray(payload.favorited_user_ids) ? payload.favorited_user_ids : [];
  return users.map((user) => ({ ...user, is_favorited: favourites.includes(user?.id) }));
}

function errorText(error: unknown): string {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message || 'Failed to load workspace data';
}

const NO_HANDLERS = () => {};

function placeholder(children: React.ReactNode, extra = '') {
  return <div className={`tab-placeholder${extra}`}>{children}</div>;
}

export const WorkspaceView = forwardRef<WorkspaceViewHandle, WorkspaceViewProps>(
  function WorkspaceView(props, ref) {
    const {
      workspaceId,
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
    const [data, setData] = useState<LoadedData | null>(null);
    const [loading, setLoading] = useState(true);
    const [error, setError] = useState<string | null>(null);

    const listRef = useRef<TimezoneListHandle>(null);
    const loadSeq = useRef(0);
    // What the handle reads between renders.
    const current = useRef({ activeTab, data });
    current.current = { activeTab, data };

    const latest = useRef(props);
    latest.current = props;

    // Loads the workspace's data. A load that a newer one overtook stores nothing.
    useEffect(() => {
      if (workspaceId === '' || workspaceId === null || workspaceId === undefined) return;
      const seq = ++loadSeq.current;
      const stale = () => seq !== loadSeq.current;
      setLoading(true);
      setError(null);
      (async () => {
        try {
          const me = await getCurrentUser();
          if (stale()) return;
          const [usersPayload, dstData, holidaysData, zoneHours, userHours] = await Promise.all([
            getWorkspaceUsers(workspaceId),
            getDstTransitions(workspaceId),
            getHolidays(workspaceId),
            getZoneWorkingHours(workspaceId),
            getUserWorkingHours(workspaceId),
          ]);
          if (stale()) return;
          const loaded: LoadedData = {
            usersPayload,
            dstData,
            holidaysData,
            timezoneWorkingHours: Array.isArray(zoneHours) ? zoneHours : [],
            userWorkingHours: Array.isArray(userHours) ? userHours : [],
            currentUserId: isSetId(me?.id) ? me.id : (usersPayload?.current_user_id ?? null),
          };
          current.current = { ...current.current, data: loaded };
          setData(loaded);
        } catch (failure) {
          if (stale()) return;
          setError(errorText(failure));
        }
        setLoading(false);
      })();
    }, [workspaceId]);

    // Report the active tab and the panel state once at creation and after every change.
    useEffect(() => {
      latest.current.onActiveTabChange?.(activeTab);
    }, [activeTab]);
    useEffect(() => {
      latest.current.onFilterStateChange?.(false, timePanelOpen);
    }, [timePanelOpen]);

    const users = useMemo(() => usersWithFavourites(data?.usersPayload), [data]);
    const usersRef = useRef(users);
    usersRef.current = users;

    useImperativeHandle(
      ref,
      (): WorkspaceViewHandle => ({
        toggleTimeFilter: () => setTimePanelOpen((open) => !open),
        toggleAddSearch: () => {
          const list = listRef.current;
          if (current.current.activeTab !== 'timezones' || !list) return;
          if (list.isSearchOpen()) list.closeSearch();
          else list.openSearch();
        },
        isAddSearchOpen: () => {
          const list = listRef.current;
          return current.current.activeTab === 'timezones' && list ? list.isSearchOpen() : false;
        },
        setViewMode: (mode) => setViewMode(mode),
        getDstData: () => current.current.data?.dstData ?? null,
        getHolidaysData: () => current.current.data?.holidaysData ?? null,
        getUsers: () =>
          current.current.data ? usersWithFavourites(current.current.data.usersPayload) : [],
      }),
      [],
    );

    const pressTab = useCallback(async (tab: TabId) => {
      setActiveTab(tab);
      await trackEvent(`app_tab_switch_${tab}`);
    }, []);

    let content: React.ReactNode;
    if (loading) {
      content = placeholder(
        <>
          <LoaderCircle size={32} className="loading-spinner" aria-hidden="true" />
          <p>Loading workspace data...</p>
        </>,
        ' loading-container',
      );
    } else if (error !== null) {
      content = placeholder(<p className="error">{error}</p>);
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
  },
);
