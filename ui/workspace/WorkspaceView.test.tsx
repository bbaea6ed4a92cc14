import { act, fireEvent, render, screen } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { saveTokens } from '../api/tokens';
import { storedTokenEndpoints } from '../testing/endpoints';
import {
  type RecordedRequest,
  deferred,
  jsonResponse,
  stubFetch,
  textResponse,
} from '../testing/fetchStub';
import { toZonedDateTime } from '../timeviews/zones';
import type { TimezoneListProps } from '../timeviews/zonelist';
import { WorkspaceRecordsStore } from './WorkspaceRecordsStore';
import type { Identifier } from '../api/records';
import { HostError } from '../errors';
import { FakeShell, setShell } from '../shell';
import {
  COPY_SHARED_HOUR,
  NEXT_SHARED_HOUR,
  PREVIOUS_SHARED_HOUR,
} from '../timeviews/timeshift/TimePanel';
import { NO_SHARED_HOUR_AHEAD, NO_SHARED_HOUR_BEFORE, WorkspaceUiStore } from './WorkspaceUiStore';
import { WorkspaceView, type WorkspaceViewProps } from './WorkspaceView';

// The list is replaced by a probe that keeps the props it was given.
const list = vi.hoisted(() => ({ props: null as TimezoneListProps | null }));
vi.mock('../timeviews/zonelist', () => ({
  TimezoneList: function Probe(props: TimezoneListProps) {
    list.props = props;
    return <div data-testid="timezone-list" />;
  },
}));

const WORKSPACE_PATHS = [
  '/api/workspace/7/users/',
  '/api/dst/7/transitions/',
  '/api/holidays/7/',
  '/api/working-hours/7/timezones/',
  '/api/working-hours/7/users/',
];

type Answer = (request: RecordedRequest) => Response | Promise<Response>;

let requests: RecordedRequest[];
let answers: Record<string, Answer>;

const USERS_PAYLOAD = {
  users: [
    { id: 1, display_name: 'Ada', timezone: 'Europe/London', country: 'GB' },
    { id: 2, display_name: 'Grace', timezone: 'America/New_York', country: 'US' },
    { id: '3', display_name: 'Linus', timezone: 'Europe/Helsinki', country: 'FI' },
  ],
  favorited_user_ids: [2, 3],
  current_user_id: 2,
};

function defaultAnswers(): Record<string, Answer> {
  return {
    '/api/users/me/': () => jsonResponse({ id: 1, username: 'ada' }),
    '/api/workspace/7/users/': () => jsonResponse(USERS_PAYLOAD),
    '/api/dst/7/transitions/': () => jsonResponse({ timezone_transitions: {} }),
    '/api/holidays/7/': () =>
      jsonResponse([
        {
          country: 'GB',
          country_code: 'gb',
          holidays: [{ date: '2026-12-25', name: 'Christmas Day' }],
        },
      ]),
    '/api/working-hours/7/timezones/': () => jsonResponse([]),
    '/api/working-hours/7/users/': () => jsonResponse([]),
  };
}

function events(): string[] {
  return requests
    .filter((r) => r.path.endsWith('/track-event/'))
    .map((r) => (r.body as { event_name: string }).event_name);
}

function dataRequests(): string[] {
  return requests.filter((r) => !r.path.endsWith('/track-event/')).map((r) => r.path);
}

const moment = toZonedDateTime(Date.UTC(2026, 2, 12, 14, 7), 'UTC')!;

let store: WorkspaceRecordsStore;
let ui: WorkspaceUiStore;

function props(overrides: Partial<WorkspaceViewProps> = {}): WorkspaceViewProps {
  return {
    workspaceId: 7,
    records: store,
    ui,
    selectedUsers: new Set(),
    selectedTimezones: new Set(),
    onUserToggle: () => {},
    onTimezoneToggle: () => {},
    selectedTimezone: 'UTC',
    selectedDate: moment,
    selectedTime: null,
    onSelectedTimeChange: () => {},
    onSelectedMomentChange: () => {},
    effectiveDateTime: moment,
    ...overrides,
  };
}

function renderView(overrides: Partial<WorkspaceViewProps> = {}) {
  return render(<WorkspaceView {...props(overrides)} />);
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  });
}

beforeEach(() => {
  list.props = null;
  store = new WorkspaceRecordsStore(storedTokenEndpoints());
  ui = new WorkspaceUiStore();
  saveTokens({ access_token: 'acc', refresh_token: 'ref', expires_at: '2099-01-01T00:00:00Z' });
  answers = defaultAnswers();
  ({ requests } = stubFetch((request) => {
    const answer = answers[request.path];
    return answer ? answer(request) : jsonResponse({ status: 'ok' });
  }));
});

describe('loading a workspace', () => {
  it('asks for the current user first and only then for the five workspace records', async () => {
    const me = deferred<Response>();
    answers['/api/users/me/'] = () => me.promise;
    renderView();
    expect(screen.getByText('Loading workspace data...')).toBeInTheDocument();
    await settle();
    expect(dataRequests()).toEqual(['/api/users/me/']);

    me.resolve(jsonResponse({ id: 1 }));
    await settle();
    expect(dataRequests().slice(1).sort()).toEqual([...WORKSPACE_PATHS].sort());
    expect(screen.getByTestId('timezone-list')).toBeInTheDocument();
  });

  it.each([
    ['the current user', '/api/users/me/', 'API request failed: Bad Gateway', 0],
    ['the holidays', '/api/holidays/7/', 'API request failed: Bad Gateway', 5],
    ['the user working hours', '/api/working-hours/7/users/', 'API request failed: Bad Gateway', 5],
  ])(
    'a failure of %s shows its message instead of the tab',
    async (_name, path, message, workspaceRequests) => {
      answers[path] = () => textResponse('', 502, 'Bad Gateway');
      renderView();
      await settle();
      expect(screen.getByText(message)).toHaveClass('error');
      expect(screen.queryByTestId('timezone-list')).toBeNull();
      expect(dataRequests().filter((p) => p !== '/api/users/me/')).toHaveLength(workspaceRequests);
      // The tab strip stays usable and every tab shows the same error.
      fireEvent.click(screen.getByRole('tab', { name: 'Holidays' }));
      expect(screen.getByText(message)).toBeInTheDocument();
    },
  );

  it('a failure without a message reads "Failed to load workspace data"', async () => {
    answers['/api/dst/7/transitions/'] = () => Promise.reject(new Error(''));
    renderView();
    await settle();
    expect(screen.getByText('Failed to load workspace data')).toBeInTheDocument();
  });

  it('a users payload that is not an object shows "No workspace data available"', async () => {
    answers['/api/workspace/7/users/'] = () => jsonResponse(null);
    renderView();
    await settle();
    expect(screen.getByText('No workspace data available')).toBeInTheDocument();
  });

  it('hands the list favourites, the current user id and working hours, and lists for non-list hours', async () => {
    answers['/api/working-hours/7/timezones/'] = () => jsonResponse({ detail: 'not a list' });
    answers['/api/working-hours/7/users/'] = () =>
      jsonResponse([{ workspace_user: 1, working_hours: {} }]);
    renderView();
    await settle();
    const given = list.props!;
    // Favourites are compared strictly: the id "3" is not the favourite 3.
    expect(given.users?.map((u) => [u.id, u.is_favorited])).toEqual([
      [1, false],
      [2, true],
      ['3', false],
    ]);
    expect(given.currentUserId).toBe(1);
    expect(given.timezoneWorkingHours).toEqual([]);
    expect(given.userWorkingHours).toEqual([{ workspace_user: 1, working_hours: {} }]);
    expect(given.onRemoveClick).toBeTypeOf('function');
  });

  it.each([
    ['a set id', { id: 5 }, 5],
    ['id 0', { id: 0 }, 2],
    ['an empty id', { id: '' }, 2],
    ['no id', {}, 2],
  ])('the current user id with %s on the current user', async (_name, me, expected) => {
    answers['/api/users/me/'] = () => jsonResponse(me);
    renderView();
    await settle();
    expect(list.props!.currentUserId).toBe(expected);
  });

  it('a payload without users or favourites gives every tab an empty list and marks nobody', async () => {
    answers['/api/workspace/7/users/'] = () => jsonResponse({ current_user_id: 2 });
    renderView();
    await settle();
    expect(list.props!.users).toEqual([]);
    expect(store.users).toEqual([]);
  });

  it('a changed workspace reloads in the same view, keeping its tab', async () => {
    const { rerender } = renderView();
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: 'DST' }));

    answers['/api/workspace/8/users/'] = () =>
      jsonResponse({ users: [{ id: 80, display_name: 'Newer' }] });
    for (const path of [
      '/api/dst/8/transitions/',
      '/api/working-hours/8/timezones/',
      '/api/working-hours/8/users/',
    ]) {
      answers[path] = () => jsonResponse([]);
    }
    answers['/api/holidays/8/'] = () => jsonResponse([]);
    rerender(<WorkspaceView {...props({ workspaceId: 8 })} />);
    await settle();
    expect(screen.getByRole('tab', { name: 'DST' })).toHaveAttribute('aria-selected', 'true');
    fireEvent.click(screen.getByRole('tab', { name: 'Timezones' }));
    expect(list.props!.users?.map((u) => u.id)).toEqual([80]);
  });
});

describe('a reload of the shown workspace', () => {
  it.each([
    { name: 'online, shows the spinner and then the error', offline: false, keeps: false },
    { name: 'offline, keeps the shown list throughout', offline: true, keeps: true },
  ])('$name', async ({ offline, keeps }) => {
    renderView({ offline });
    await settle();
    expect(screen.getByTestId('timezone-list')).toBeInTheDocument();

    const me = deferred<Response>();
    answers['/api/users/me/'] = () => me.promise;
    let reload: Promise<void> = Promise.resolve();
    act(() => {
      reload = store.load(7);
    });
    expect(screen.queryByText('Loading workspace data...') === null).toBe(keeps);
    expect(screen.queryByTestId('timezone-list') !== null).toBe(keeps);

    me.reject(new TypeError('Failed to fetch'));
    await act(() => reload);
    await settle();
    expect(screen.queryByText('Failed to fetch') === null).toBe(keeps);
    expect(screen.queryByTestId('timezone-list') !== null).toBe(keeps);
    if (keeps) expect(list.props!.users?.map((u) => u.id)).toEqual([1, 2, '3']);
  });
});

describe('the records and the UI store', () => {
  it('is empty before the first load and holds the loaded records after it', async () => {
    const me = deferred<Response>();
    answers['/api/users/me/'] = () => me.promise;
    renderView();
    expect(store.users).toEqual([]);
    expect(store.dstData).toBeNull();
    expect(store.holidaysData).toBeNull();
    me.resolve(jsonResponse({ id: 1 }));
    await settle();
    expect(store.users.map((u) => u.is_favorited)).toEqual([false, true, false]);
    expect(store.dstData).toEqual({ timezone_transitions: {} });
    expect(store.holidaysData?.holidays[0]).toMatchObject({
      name: 'Christmas Day',
      country: 'GB',
    });
  });

  it("shows the UI store's add-search in the list, and closes it when the list goes away", async () => {
    renderView();
    await settle();
    expect(list.props!.searchOpen).toBe(false);
    act(() => ui.setAddSearchOpen(true));
    expect(list.props!.searchOpen).toBe(true);
    // The list asks to close (its back button, a pick): the store changes.
    act(() => list.props!.onSearchOpenChange!(false));
    expect(ui.addSearchOpen).toBe(false);

    act(() => ui.setAddSearchOpen(true));
    fireEvent.click(screen.getByRole('tab', { name: 'Birthdays' }));
    expect(ui.addSearchOpen).toBe(false);
  });

  it('shows the time panel on the time-zone tab while the UI store has it open', async () => {
    renderView({ selectedTime: 9.25 });
    await settle();
    expect(screen.queryByRole('slider')).toBeNull();
    act(() => ui.toggleTimePanel());
    expect(screen.getByRole('slider')).toHaveValue('9.25');
    fireEvent.click(screen.getByRole('tab', { name: 'DST' }));
    expect(screen.queryByRole('slider')).toBeNull();
    fireEvent.click(screen.getByRole('tab', { name: 'Timezones' }));
    expect(screen.getByRole('slider')).toBeInTheDocument();
    act(() => ui.toggleTimePanel());
    expect(screen.queryByRole('slider')).toBeNull();
  });

  it("passes the UI store's view mode to the list", async () => {
    renderView();
    await settle();
    expect(list.props!.viewMode).toBe('clock');
    act(() => ui.setViewMode('chart'));
    expect(list.props!.viewMode).toBe('chart');
  });
});

describe('the tab strip', () => {
  function activeTab(): string | null {
    return (
      screen.getAllByRole('tab').find((t) => t.getAttribute('aria-selected') === 'true')
        ?.textContent ?? null
    );
  }

  it('arrows step through the tabs, wrap at both ends and post nothing', async () => {
    renderView();
    await settle();
    const left = screen.getByRole('button', { name: 'Scroll tabs left' });
    const right = screen.getByRole('button', { name: 'Scroll tabs right' });
    fireEvent.click(left);
    expect(activeTab()).toBe('Birthdays');
    fireEvent.click(right);
    expect(activeTab()).toBe('Timezones');
    fireEvent.click(right);
    expect(activeTab()).toBe('Holidays');
    await settle();
    expect(events()).toEqual([]);
    expect(ui.activeTab).toBe('holidays');
  });

  it('a press on an inactive tab posts its switch event; a press on the active tab posts nothing', async () => {
    renderView();
    await settle();
    fireEvent.click(screen.getByRole('tab', { name: 'Timezones' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Anniversaries' }));
    fireEvent.click(screen.getByRole('tab', { name: 'Anniversaries' }));
    fireEvent.click(screen.getByRole('tab', { name: 'DST' }));
    await settle();
    expect(events()).toEqual(['app_tab_switch_anniversaries', 'app_tab_switch_dst']);
    expect(activeTab()).toBe('DST');
  });

  it('centres the active tab by smooth scrolling', async () => {
    const scrollTo = vi.fn();
    Object.defineProperty(HTMLElement.prototype, 'scrollTo', {
      value: scrollTo,
      configurable: true,
    });
    try {
      renderView();
      await settle();
      const strip = screen.getByRole('tablist');
      Object.defineProperty(strip, 'clientWidth', { value: 200, configurable: true });
      const dst = screen.getByRole('tab', { name: 'DST' });
      Object.defineProperty(dst, 'offsetLeft', { value: 300, configurable: true });
      Object.defineProperty(dst, 'offsetWidth', { value: 60, configurable: true });
      fireEvent.click(dst);
      expect(scrollTo).toHaveBeenLastCalledWith({ left: 300 - 100 + 30, behavior: 'smooth' });
    } finally {
      delete (HTMLElement.prototype as { scrollTo?: unknown }).scrollTo;
    }
  });
});

describe('the shared-hour buttons and Copy in the time panel', () => {
  // Thursday 12 March 2026, 14:07 UTC. Ada works 09:00–17:00 in London (UTC), Linus
  // 09:00–17:00 in Helsinki (+02:00): they share 09:00–15:00 UTC on weekdays.
  const chosen = { selectedUsers: new Set<Identifier>([1, '3']) };
  const at = (iso: string) => Date.parse(iso);
  let shell: FakeShell;

  beforeEach(() => {
    shell = new FakeShell();
    setShell(shell);
    ui.toggleTimePanel();
    return () => setShell(null);
  });

  const button = (name: string) => screen.getByRole('button', { name });

  it('are disabled while the workspace loads', async () => {
    const hours = deferred<Response>();
    answers['/api/working-hours/7/users/'] = () => hours.promise;
    renderView(chosen);
    await settle();
    expect(button(PREVIOUS_SHARED_HOUR)).toBeDisabled();
    expect(button(NEXT_SHARED_HOUR)).toBeDisabled();
    hours.resolve(jsonResponse([]));
    await settle();
    expect(button(PREVIOUS_SHARED_HOUR)).toBeEnabled();
    expect(button(NEXT_SHARED_HOUR)).toBeEnabled();
  });

  it.each([
    ['next', NEXT_SHARED_HOUR, '2026-03-13T09:00:00Z'],
    // Inside a shared hour, previous goes back to its start.
    ['previous', PREVIOUS_SHARED_HOUR, '2026-03-12T09:00:00Z'],
  ])('%s moves the view to the start of that shared hour', async (_d, name, expected) => {
    const onSelectedMomentChange = vi.fn();
    renderView({ ...chosen, onSelectedMomentChange });
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent('Everyone works 09:00–15:00');
    fireEvent.click(button(name));
    expect(onSelectedMomentChange).toHaveBeenCalledExactlyOnceWith(at(expected));
  });

  it('when nobody shares an hour, one line says so and nothing moves', async () => {
    // Ada's own schedule has no working time at all.
    answers['/api/working-hours/7/users/'] = () =>
      jsonResponse([{ workspace_user: 1, working_hours: {} }]);
    const onSelectedMomentChange = vi.fn();
    const onSelectedTimeChange = vi.fn();
    renderView({ ...chosen, onSelectedMomentChange, onSelectedTimeChange });
    await settle();
    fireEvent.click(button(NEXT_SHARED_HOUR));
    expect(screen.getByRole('status')).toHaveTextContent(NO_SHARED_HOUR_AHEAD);
    fireEvent.click(button(PREVIOUS_SHARED_HOUR));
    expect(screen.getByRole('status')).toHaveTextContent(NO_SHARED_HOUR_BEFORE);
    expect(onSelectedMomentChange).not.toHaveBeenCalled();
    expect(onSelectedTimeChange).not.toHaveBeenCalled();
    expect(button(COPY_SHARED_HOUR)).toBeDisabled();
  });

  it('Copy hands the host one line per person on their own clock', async () => {
    renderView(chosen);
    await settle();
    fireEvent.click(button(COPY_SHARED_HOUR));
    await settle();
    expect(shell.calls.filter((c) => c.op === 'command.invoke').map((c) => c.args)).toEqual([
      {
        command: 'copy_text',
        args: {
          text:
            'Ada — Thu 12 Mar 09:00–15:00, Europe/London\n' +
            'Linus — Thu 12 Mar 11:00–17:00, Europe/Helsinki',
        },
      },
    ]);
    expect(screen.getByRole('status')).toHaveTextContent('Copied 2 lines');
  });

  it('a refused copy shows the host’s message in the panel', async () => {
    shell.failures['command.invoke'] = new HostError(
      'command.invoke',
      'refused',
      'Operation command.copy_text is not allowed',
    );
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderView(chosen);
    await settle();
    fireEvent.click(button(COPY_SHARED_HOUR));
    await settle();
    expect(screen.getByRole('status')).toHaveTextContent(
      'Operation command.copy_text is not allowed',
    );
  });

  it('the chart view gets the selected day’s shared hours on the chart’s axis', async () => {
    act(() => ui.setViewMode('chart'));
    renderView(chosen);
    await settle();
    expect(list.props?.sharedBlocks?.map((b) => [b.start, b.end])).toEqual([[540, 900]]);
    act(() => ui.setViewMode('clock'));
    expect(list.props?.sharedBlocks).toBeUndefined();
  });

  it('Copy is disabled outside a shared hour', async () => {
    renderView({
      ...chosen,
      effectiveDateTime: toZonedDateTime(at('2026-03-12T16:00:00Z'), 'UTC')!,
    });
    await settle();
    expect(button(COPY_SHARED_HOUR)).toBeDisabled();
    expect(screen.getByRole('status')).toHaveTextContent(/^$/);
  });
});
