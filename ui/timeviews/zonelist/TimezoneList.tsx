import { Plus, Search, X } from 'lucide-react';
import { observer } from 'mobx-react-lite';
import {
  type KeyboardEvent,
  useCallback,
  useEffect,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
} from 'react';
import { deviceLocale } from '../../clock';
import { moveFocusByKey, useLayer } from '../../components/layers';
import {
  type DayBlock,
  type DstDataLike,
  type HolidayDataLike,
  type Moment,
  type UserWorkingHoursLike,
  type ZoneWorkingHoursLike,
  dayIndexIn,
  epochMsOf,
} from '..';
import { markerPercent } from './chart';
import { ClockWriter } from './clockWriter';
import {
  type ListUser,
  type Row,
  type UserId,
  candidates,
  chosenRows,
  countriesByZone,
  hasChoices,
  memberRecords,
  searchResults,
} from './rows';
import { RowViewBuilder } from './rowViews';
import { useSwipeToRemove } from './swipe';
import { TimezoneRow } from './TimezoneRow';
import '../../style/tabs.css';
import '../../style/timezones.css';

export type ViewMode = 'clock' | 'chart';

export interface TimezoneListProps {
  /** The workspace's members in service order, each with `is_favorited`. */
  users?: readonly ListUser[] | null;
  /** The signed-in user's id. */
  currentUserId?: UserId | null;
  /** Chosen members (default: none). */
  selectedUsers?: ReadonlySet<UserId>;
  /** Chosen zones (default: none). */
  selectedTimezones?: ReadonlySet<string>;
  /** A member was picked in add mode. */
  onUserAdd?: (userId: UserId) => void;
  /** A zone was picked in add mode. */
  onTimezoneAdd?: (zone: string) => void;
  /** A member row's Remove was pressed. */
  onUserRemove?: (userId: UserId) => void;
  /** A chosen zone row's Remove was pressed. */
  onTimezoneRemove?: (zone: string) => void;
  /** Present: rows can be swiped away. It is never called; removal goes through the two callbacks above. */
  onRemoveClick?: () => void;
  viewMode?: ViewMode;
  userWorkingHours?: readonly UserWorkingHoursLike[] | null;
  timezoneWorkingHours?: readonly ZoneWorkingHoursLike[] | null;
  /** The moment every row shows. */
  effectiveDateTime: Moment;
  /** Only its weekday in the viewer's zone is used: the chart's day. */
  selectedDate: Moment;
  /** The viewer's zone. */
  selectedTimezone: string;
  dstData?: DstDataLike | null;
  holidaysData?: HolidayDataLike | null;
  /** Whether add mode is open; its owner keeps the flag. */
  searchOpen?: boolean;
  /** The list asks to open or close add mode (its search field's back button, a pick). */
  onSearchOpenChange?: (open: boolean) => void;
  /** Chart view: the selected day's time in which everyone shown works, shaded on every row. */
  sharedBlocks?: readonly DayBlock[];
}

const NO_IDS: ReadonlySet<UserId> = new Set();
const NO_ZONES: ReadonlySet<string> = new Set();

/**
 * The "Timezones" tab: the chosen members and zones with their local times (clock view) or
 * working-hours charts (chart view), an add mode searching what is not chosen yet, and
 * swipe-to-remove.
 */
// Zone texts already reported, so a bad zone is reported once and not on every tick.
const warnedZones = new Set<string>();
const MAX_WARNED_ZONES = 1000;

function warnInvalidZone(zone: string): void {
  if (warnedZones.has(zone)) return;
  if (warnedZones.size >= MAX_WARNED_ZONES) warnedZones.clear();
  warnedZones.add(zone);
  console.warn(`Invalid timezone: ${zone}`);
}

export const TimezoneList = observer(function TimezoneList(props: TimezoneListProps) {
  const {
    users,
    currentUserId,
    viewMode = 'clock',
    userWorkingHours,
    timezoneWorkingHours,
    effectiveDateTime,
    selectedDate,
    selectedTimezone,
    dstData,
    holidaysData,
    searchOpen = false,
  } = props;
  const selectedUsers = props.selectedUsers ?? NO_IDS;
  const selectedTimezones = props.selectedTimezones ?? NO_ZONES;

  const [searchText, setSearchText] = useState('');
  const inputRef = useRef<HTMLInputElement>(null);
  const searchRef = useRef<HTMLDivElement>(null);

  // Callbacks of the latest render, for handlers that keep their identity across renders.
  const latest = useRef({ props, selectedTimezones, rows: [] as Row[] });
  latest.current = { props, selectedTimezones, rows: latest.current.rows };

  const setSearch = useCallback((open: boolean) => {
    latest.current.props.onSearchOpenChange?.(open);
  }, []);

  // Escape leaves add mode, the focus going back to what opened it.
  useLayer(searchOpen, () => setSearch(false), { container: searchRef });

  // Add mode opens with an empty search text and the field focused.
  useEffect(() => {
    setSearchText('');
    if (searchOpen) inputRef.current?.focus();
  }, [searchOpen]);

  const locale = deviceLocale();
  const collator = useMemo(() => new Intl.Collator(locale), [locale]);
  const members = useMemo(() => memberRecords(users), [users]);
  const sameZoneCountries = useMemo(() => countriesByZone(members), [members]);
  const allCandidates = useMemo(
    () => (searchOpen ? candidates(members) : null),
    [searchOpen, members],
  );
  const results = useMemo(
    () =>
      allCandidates
        ? searchResults(allCandidates, selectedUsers, selectedTimezones, searchText, collator)
        : null,
    [allCandidates, selectedUsers, selectedTimezones, searchText, collator],
  );
  const chosen = useMemo(
    () => chosenRows(members, selectedUsers, selectedTimezones, currentUserId, collator),
    [members, selectedUsers, selectedTimezones, currentUserId, collator],
  );
  const chosenKeys = useMemo(
    () => new Set([...chosen.members, ...chosen.zones].map((row) => row.key)),
    [chosen],
  );

  const shown = results ?? chosen;
  const rows: Row[] = useMemo(() => [...shown.members, ...shown.zones], [shown]);
  latest.current.rows = rows;
  const chartView = viewMode === 'chart' && !searchOpen;

  const epochMs = epochMsOf(effectiveDateTime);
  const dayIndex = chartView ? dayIndexIn(selectedDate, selectedTimezone) : undefined;
  const [builder] = useState(() => new RowViewBuilder());
  const built = useMemo(
    () =>
      builder.build(rows, {
        moment: epochMs,
        viewerZone: selectedTimezone,
        dstData,
        holidaysData,
        sameZoneCountries,
        chart: chartView ? { userWorkingHours, timezoneWorkingHours, dayIndex } : undefined,
      }),
    [
      builder,
      rows,
      epochMs,
      selectedTimezone,
      dstData,
      holidaysData,
      sameZoneCountries,
      chartView,
      userWorkingHours,
      timezoneWorkingHours,
      dayIndex,
    ],
  );
  const marker = useMemo(
    () => (chartView ? markerPercent(epochMs, selectedTimezone) : undefined),
    [chartView, epochMs, selectedTimezone],
  );

  useEffect(() => {
    for (const zone of built.invalidZones) warnInvalidZone(zone);
  }, [built.invalidZones]);

  // The rows' clock texts and the markers go straight to their elements, before the paint.
  const [clocks] = useState(() => new ClockWriter());
  const keys = useMemo(() => rows.map((row) => row.key), [rows]);

  const swipeOn = props.onRemoveClick !== undefined && props.onRemoveClick !== null && !searchOpen;
  const tracker = useSwipeToRemove(chosenKeys);

  const pick = useCallback(
    (row: Row) => {
      const { props: p } = latest.current;
      if (row.type === 'user') p.onUserAdd?.(row.id);
      else p.onTimezoneAdd?.(row.id);
      setSearch(false);
    },
    [setSearch],
  );

  const remove = useCallback(
    (row: Row) => {
      const { props: p, selectedTimezones: zones } = latest.current;
      tracker.close(row.key);
      if (row.type === 'user') p.onUserRemove?.(row.id);
      else if (zones.has(row.id)) p.onTimezoneRemove?.(row.id);
    },
    [tracker],
  );

  // The keyboard in the list: the arrow keys, Home and End move between cards; Delete (or
  // Backspace) on a card that can be swiped away removes its row, as its Remove button does,
  // and the focus moves on to the next card.
  const onListKeyDown = useCallback(
    (event: KeyboardEvent<HTMLDivElement>) => {
      const list = event.currentTarget;
      const cards = [...list.querySelectorAll<HTMLElement>('[data-card][tabindex="0"]')];
      if (moveFocusByKey(event, cards)) return;
      if (event.key !== 'Delete' && event.key !== 'Backspace') return;
      const card = event.target instanceof HTMLElement ? event.target : null;
      const key = card?.dataset.card;
      if (!card || key === undefined || !card.closest('.swipeable')) return;
      const row = latest.current.rows.find((r) => r.key === key);
      if (row === undefined) return;
      event.preventDefault();
      const index = cards.indexOf(card);
      const next = cards[index + 1] ?? cards[index - 1];
      next?.focus();
      remove(row);
    },
    [remove],
  );

  // The same elements while no row's labels changed: a new minute re-renders no row.
  const hasMarker = chartView && marker !== undefined && Number.isFinite(marker);
  const rowElements = useMemo(
    () =>
      rows.map((row, index) => (
        <TimezoneRow
          key={row.key}
          row={row}
          labels={built.labels[index]}
          clocks={clocks}
          chart={chartView}
          pickable={searchOpen}
          cardRef={swipeOn ? tracker.cardRef(row.key) : undefined}
          marker={hasMarker}
          shared={chartView ? props.sharedBlocks : undefined}
          onPick={pick}
          onRemove={remove}
        />
      )),
    [
      rows,
      built.labels,
      clocks,
      chartView,
      searchOpen,
      swipeOn,
      tracker,
      hasMarker,
      props.sharedBlocks,
      pick,
      remove,
    ],
  );
  const listElement = useMemo(
    () => (
      <div className="tab-card-list" onKeyDown={onListKeyDown}>
        {rowElements}
      </div>
    ),
    [rowElements, onListKeyDown],
  );
  useLayoutEffect(
    () => clocks.publish(keys, built.clocks, marker, rowElements),
    [clocks, keys, built.clocks, marker, rowElements],
  );
  useEffect(() => () => clocks.dispose(), [clocks]);

  if (searchOpen) {
    return (
      <div className="timezone-search-container" ref={searchRef}>
        <div className="timezone-search-header">
          <div className="timezone-search-input-wrapper">
            <Search size={18} className="timezone-search-icon" aria-hidden="true" />
            <input
              ref={inputRef}
              type="text"
              className="timezone-search-input"
              placeholder="Search users or timezones..."
              aria-label="Search users or timezones"
              value={searchText}
              onChange={(event) => setSearchText(event.target.value)}
            />
          </div>
          <button
            type="button"
            className="timezone-search-back"
            aria-label="Close search"
            onClick={() => setSearch(false)}
          >
            <X size={18} aria-hidden="true" />
          </button>
        </div>
        <div className="tab-card-list" onKeyDown={onListKeyDown}>
          {rows.length > 0 ? (
            rowElements
          ) : (
            <p className="timezone-search-empty">
              {searchText.trim() !== '' ? 'No results found' : 'No users or timezones available'}
            </p>
          )}
        </div>
      </div>
    );
  }

  if (rows.length === 0 && !hasChoices(selectedUsers, selectedTimezones)) {
    return (
      <div className="tab-placeholder empty-state">
        <Plus size={48} className="empty-state-icon" aria-hidden="true" />
        <h3 className="empty-state-title">No users or timezones selected</h3>
        <p className="empty-state-description">
          Click the "Add" button below to search and add users or timezones
        </p>
      </div>
    );
  }

  return listElement;
});
