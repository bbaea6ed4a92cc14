/**
 * A standalone page showing the time-zone list inside a 360-pixel frame, for screenshots.
 * The screen is picked with the query: ?screen=clock|chart|search|placeholder|swiped and
 * ?dark=1 forces nothing (the appearance follows the browser's colour scheme).
 */
import { useEffect } from 'react';
import { createRoot } from 'react-dom/client';
import { Temporal } from 'temporal-polyfill';
import { setDeviceLocale } from '../../ui/clock';
import { TimezoneList, type ViewMode } from '../../ui/timeviews/zonelist';
import '../../ui/style/index.css';

const viewer = 'Europe/London';
// Monday 30 March 2026, 14:37 in London (the day after Europe's change to summer time).
const moment = Temporal.ZonedDateTime.from(`2026-03-30T14:37:00[${viewer}]`);

const users = [
  {
    id: 1,
    display_name: 'Ann Keller',
    timezone: 'Europe/Berlin',
    country: 'Germany',
    is_favorited: true,
  },
  { id: 2, display_name: 'Bea Santos', timezone: 'America/Sao_Paulo', country: 'Brazil' },
  { id: 3, display_name: 'Chen Wei', timezone: 'Asia/Shanghai', country: 'China' },
  { id: 4, display_name: 'Dee Walsh', timezone: '', country: 'Ireland' },
  {
    id: 5,
    display_name: 'Ema Rossi',
    timezone: 'Europe/London',
    country: 'United Kingdom',
    is_favorited: true,
  },
  { id: 6, display_name: 'Finn Hale', timezone: 'Pacific/Auckland', country: 'New Zealand' },
  {
    id: 7,
    display_name: 'Gus Ortega',
    timezone: 'America/Argentina/Buenos_Aires',
    country: 'Argentina',
  },
  {
    id: 8,
    display_name: 'Hana Sato',
    timezone: 'Asia/Tokyo',
    country: 'Japan',
    is_favorited: true,
  },
];
const dstData = {
  timezone_transitions: {
    'Pacific/Auckland': [{ date: '2026-04-05', hourChange: -1 }],
    'Europe/Berlin': [{ date: '2026-03-30', hourChange: 1 }],
  },
};
const holidaysData = {
  holidays: [
    { date: '2026-03-31', name: 'Family Day', country: 'New Zealand' },
    { date: '2026-03-30', name: 'Spring Day', country: 'Germany' },
  ],
};
const userWorkingHours = [
  {
    workspace_user: 3,
    working_hours: {
      monday: [
        { start: '08:00', end: '12:00' },
        { start: '13:30', end: '18:00' },
      ],
    },
  },
];

function Preview({ screen }: { screen: string }) {
  useEffect(() => {
    if (screen === 'swiped') {
      const card = document.querySelector<HTMLElement>('[data-row="user-3"] .tab-card-item')!;
      const box = card.getBoundingClientRect();
      card.dispatchEvent(
        new MouseEvent('mousedown', { bubbles: true, cancelable: true, clientX: box.right - 10 }),
      );
      window.dispatchEvent(new MouseEvent('mousemove', { clientX: box.right - 110 }));
      window.dispatchEvent(new MouseEvent('mouseup', { clientX: box.right - 110 }));
    }
  }, [screen]);
  const viewMode: ViewMode = screen === 'chart' || screen === 'search' ? 'chart' : 'clock';
  const chosen = screen === 'placeholder' ? [] : [5, 1, 2, 3, 4, 6];
  return (
    <div className="main-app" style={{ width: 360, height: '100%' }}>
      <main className="app-content">
        <TimezoneList
          searchOpen={screen === 'search'}
          users={users}
          currentUserId={5}
          selectedUsers={new Set(chosen)}
          selectedTimezones={
            new Set(
              screen === 'placeholder' ? [] : ['America/Argentina/Buenos_Aires', 'Asia/Tokyo'],
            )
          }
          onUserAdd={() => {}}
          onTimezoneAdd={() => {}}
          onUserRemove={() => {}}
          onTimezoneRemove={() => {}}
          onRemoveClick={() => {}}
          viewMode={viewMode}
          userWorkingHours={userWorkingHours}
          timezoneWorkingHours={[]}
          effectiveDateTime={moment}
          selectedDate={moment}
          selectedTimezone={viewer}
          dstData={dstData}
          holidaysData={holidaysData}
        />
      </main>
    </div>
  );
}

setDeviceLocale('en-GB');
const screen = new URLSearchParams(location.search).get('screen') ?? 'clock';
createRoot(document.getElementById('root')!).render(<Preview screen={screen} />);
