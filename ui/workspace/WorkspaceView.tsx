// One workspace: asks its records store to load the workspace's people, DST transitions,
// holidays and working hours, shows the tab strip and the active tab, and below the
// time-zone list the time panel. Its tab, panel, view mode and add-search live in the
// workspace UI store, which the main view's footer changes too.
import { LoaderCircle } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import { useCallback, useEffect, useMemo } from 'react';
import type { Temporal } from 'temporal-polyfill';
import type { Identifier } from '../api/records';
import { deviceLocale } from '../clock';
import { type TabId, trackEvent } from '../session/usage';
import { settings } from '../settings';
import { formatTime24 } from '../timeviews/formats';
import {
  type Direction,
  type Span,
  findSharedSpan,
  sharedDayBlocks,
  sharedHourParticipants,
  sharedSpanLines,
  sharedSpans,
} from '../timeviews/overlap';
import { DstTab } from '../timeviews/dst/DstTab';
import { HolidaysTab } from '../timeviews/holidays/HolidaysTab';
import { AnniversariesTab } from '../timeviews/people/AnniversariesTab';
import { BirthdaysTab } from '../timeviews/people/BirthdaysTab';
import { TimePanel } from '../timeviews/timeshift/TimePanel';
import { type Moment, toZonedDateTime } from '../timeviews/zones';
import { TimezoneList, type ViewMode } from '../timeviews/zonelist';
import { TAB_PANEL_ID, TabStrip, tabButtonId } from './TabStrip';
import type { WorkspaceRecordsStore } from './WorkspaceRecordsStore';
import {
  NO_SHARED_HOUR_AHEAD,
  NO_SHARED_HOUR_BEFORE,
  type WorkspaceUiStore,
} from './WorkspaceUiStore';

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
  /** Shifts the view to an instant (the shared-hour buttons). */
  onSelectedMomentChange: (moment: Moment) => void;
  effectiveDateTime: Temporal.ZonedDateTime;
  /** The machine is offline: records at hand stay shown through a reload or its failure. */
  offline?: boolean;
}

const HOUR_MS = 3_600_000;

/** "Everyone works 14:00–16:30" on the viewer's clock; "24:00" for the next midnight. */
export function everyoneWorksText(
  from: { hour: number; minute: number },
  until: { hour: number; minute: number },
): string {
  const end = until.hour === 0 && until.minute === 0 ? '24:00' : formatTime24(until);
  return `Everyone works ${formatTime24(from)}–${end}`;
}

/** The shared span the moment lies in, if any. */
function spanAt(participants: Parameters<typeof sharedSpans>[0], at: number): Span | undefined {
  const around = sharedSpans(
    participants,
    at - 26 * HOUR_MS,
    at + 26 * HOUR_MS,
    settings.minSharedMinutes,
  );
  return around.find((span) => span.start <= at && at < span.end);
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
    onSelectedMomentChange,
    effectiveDateTime,
    offline = false,
  } = props;
  const activeTab = ui.activeTab;
  const shown = records.showsRecords(workspaceId, offline);

  // Loads the workspace's data on creation and on every change of workspace.
  useEffect(() => {
    if (workspaceId === '' || workspaceId === null || workspaceId === undefined) return;
    void records.load(workspaceId);
  }, [workspaceId, records]);

  // The add-search belongs to the list: when the list is not shown, it is closed.
  const listShown = activeTab === 'timezones' && shown;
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

  // The people and zones shown in the list, with their hours and days off.
  const locale = deviceLocale();
  const participants = useMemo(
    () =>
      sharedHourParticipants({
        users,
        selectedUsers,
        selectedTimezones,
        currentUserId: data?.currentUserId,
        userWorkingHours: data?.userWorkingHours,
        timezoneWorkingHours: data?.timezoneWorkingHours,
        holidaysData: data?.holidaysData,
        collator: new Intl.Collator(locale),
      }),
    [users, selectedUsers, selectedTimezones, data, locale],
  );
  const chartView = activeTab === 'timezones' && ui.viewMode === 'chart';
  const sharedBlocks = useMemo(
    () =>
      chartView
        ? sharedDayBlocks(participants, selectedDate, selectedTimezone, settings.minSharedMinutes)
        : undefined,
    [chartView, participants, selectedDate, selectedTimezone],
  );
  const panelShown = activeTab === 'timezones' && ui.timePanelOpen;
  const effectiveMs = effectiveDateTime.epochMilliseconds;
  const currentSpan = useMemo(
    () => (panelShown ? spanAt(participants, effectiveMs) : undefined),
    [panelShown, participants, effectiveMs],
  );

  const stepToSharedHour = (direction: Direction) => {
    const span = findSharedSpan({
      participants,
      from: effectiveMs,
      direction,
      minMinutes: settings.minSharedMinutes,
    });
    if (span === undefined) {
      ui.setSharedHourNotice(direction === 'next' ? NO_SHARED_HOUR_AHEAD : NO_SHARED_HOUR_BEFORE);
      return;
    }
    ui.setSharedHourNotice(null);
    onSelectedMomentChange(span.start);
  };
  const changeSelectedTime = (hours: number | null) => {
    ui.setSharedHourNotice(null);
    onSelectedTimeChange(hours);
  };
  // Without a fresher word, the panel says when the shared hour it stands in runs.
  let sharedNotice = ui.sharedHourNotice;
  if (sharedNotice === null && currentSpan !== undefined) {
    const from = toZonedDateTime(currentSpan.start, selectedTimezone);
    const until = toZonedDateTime(currentSpan.end, selectedTimezone);
    if (from && until) sharedNotice = everyoneWorksText(from, until);
  }

  let content: React.ReactNode;
  if (!shown && records.isPending(workspaceId)) {
    content = placeholder(
      <>
        <LoaderCircle size={32} className="loading-spinner" aria-hidden="true" />
        <p>Loading workspace data...</p>
      </>,
      ' loading-container',
    );
  } else if (!shown && records.error !== null) {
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
        sharedBlocks={sharedBlocks}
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
      {panelShown && (
        <TimePanel
          selectedTime={selectedTime}
          effectiveDateTime={effectiveDateTime}
          onSelectedTimeChange={changeSelectedTime}
          onClose={() => ui.closeTimePanel()}
          sharedHours={{
            onPrevious: () => stepToSharedHour('previous'),
            onNext: () => stepToSharedHour('next'),
            onCopy: () => {
              if (currentSpan !== undefined)
                void ui.copySharedHour(sharedSpanLines(participants, currentSpan));
            },
            disabled: !shown || participants.length === 0,
            canCopy: currentSpan !== undefined,
            notice: sharedNotice,
          }}
        />
      )}
    </>
  );
});
