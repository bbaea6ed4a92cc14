import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { runInAction } from 'mobx';
import { Temporal } from 'temporal-polyfill';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceTimeZone } from '../clock';
import type { Workspace } from '../api/records';
import { saveTokens } from '../api/tokens';
import { settings } from '../settings';
import { FakeShell, setShell } from '../shell';
import {
  type RecordedRequest,
  deferred,
  jsonResponse,
  stubFetch,
  textResponse,
} from '../testing/fetchStub';
import type { WorkspaceRecords } from '../workspace/WorkspaceRecordsStore';
import { MainView } from './MainView';
import { RootStore, RootStoreContext } from './RootStore';
import { WORKSPACE_STORE_KEY } from './WorkspaceStore';
import type { WorkspaceViewProps } from '../workspace/WorkspaceView';

// The workspace view is replaced by a probe that records its props and its creations.
const probe = vi.hoisted(() => ({
  props: null as WorkspaceViewProps | null,
  mounts: 0,
}));

vi.mock('../workspace/WorkspaceView', async () => {
  const { useEffect } = await import('react');
  return {
    WorkspaceView: function Probe(props: WorkspaceViewProps) {
      probe.props = props;
      useEffect(() => {
        probe.mounts += 1;
      }, []);
      return <div data-testid="workspace-view">{`workspace ${String(props.workspaceId)}`}</div>;
    },
  };
});

const CORE: Workspace = { workspace_id: 101, workspace_name: 'Quorlan Core' };
const GUILD: Workspace = { workspace_id: 'design-guild', workspace_name: 'Design Guild' };
const THIRD: Workspace = { workspace_id: 7, workspace_name: 'Third' };

let requests: RecordedRequest[];
let meAnswer: () => Response | Promise<Response>;
let shell: FakeShell;

function events(): string[] {
  return requests
    .filter((r) => r.path.endsWith('/track-event/'))
    .map((r) => (r.body as { event_name: string }).event_name);
}

function meRequests(): number {
  return requests.filter((r) => r.path === '/api/users/me/').length;
}

function Harness({
  store,
  onCheckForUpdates = () => {},
}: {
  store: RootStore;
  onCheckForUpdates?: () => void;
}) {
  const [open, setOpen] = useState(false);
  return (
    <RootStoreContext.Provider value={store}>
      <span data-testid="menu-flag">{open ? 'open' : 'closed'}</span>
      <MainView
        onLogout={() => {}}
        onCheckForUpdates={onCheckForUpdates}
        isUserMenuOpen={open}
        onUserMenuToggle={() => setOpen((o) => !o)}
        userMenuRef={{ current: null }}
      />
    </RootStoreContext.Provider>
  );
}

function renderMain(stored?: unknown) {
  if (stored !== undefined) localStorage.setItem(WORKSPACE_STORE_KEY, JSON.stringify(stored));
  const store = new RootStore(localStorage);
  return { store, ...render(<Harness store={store} />) };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function openMenu() {
  fireEvent.click(screen.getByRole('button', { name: 'User menu' }));
}

const toolNames = ['Add timezone', 'Select date', 'Filter by time', 'Switch to chart view'];

function shownTools(): string[] {
  return toolNames.filter(
    (name) => screen.queryByRole('button', { name: new RegExp(`^${name}`) }) !== null,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(
    Temporal.ZonedDateTime.from('2025-03-12T14:07:33+01:00[Europe/Berlin]').epochMilliseconds,
  );
  setDeviceTimeZone('Europe/Berlin');
  Object.assign(probe, { props: null, mounts: 0 });
  shell = new FakeShell();
  setShell(shell);
  saveTokens({ access_token: 'acc', refresh_token: 'ref', expires_at: '2099-01-01T00:00:00Z' });
  meAnswer = () =>
    jsonResponse({
      id: 1,
      username: 'maya',
      email: 'maya@example.test',
      workspaces: [CORE, GUILD, THIRD],
    });
  ({ requests } = stubFetch((request) =>
    request.path === '/api/users/me/' ? meAnswer() : jsonResponse({ status: 'ok' }),
  ));
});

afterEach(() => {
  resetClock();
  setShell(null);
});

describe('content states', () => {
  it('shows "Loading workspaces..." until the list arrives, then selects the first workspace', async () => {
    const me = deferred<Response>();
    meAnswer = () => me.promise;
    const { store } = renderMain();
    expect(screen.getByText('Loading workspaces...')).toBeInTheDocument();
    me.resolve(jsonResponse({ username: 'maya', workspaces: [CORE, GUILD, THIRD] }));
    await advance(0);
    expect(store.workspaceStore.selectedWorkspace).toEqual(CORE);
    expect(screen.getByTestId('workspace-view')).toHaveTextContent('workspace 101');
  });

  it.each([
    {
      name: 'a restored selection missing from the list',
      restored: { workspace_id: 55, workspace_name: 'Gone' },
      shows: 'workspace 55',
    },
    { name: 'a restored selection in the list', restored: GUILD, shows: 'workspace design-guild' },
  ])('keeps $name without choosing automatically', async ({ restored, shows }) => {
    const { store } = renderMain({ selectedWorkspace: restored, workspaceSelections: {} });
    await advance(0);
    expect(store.workspaceStore.selectedWorkspace).toEqual(restored);
    expect(screen.getByTestId('workspace-view')).toHaveTextContent(shows);
  });

  it('a selection with an empty id shows "Invalid workspace selected"', async () => {
    renderMain({
      selectedWorkspace: { workspace_id: '', workspace_name: 'Broken' },
      workspaceSelections: {},
    });
    await advance(0);
    expect(screen.getByText('Invalid workspace selected')).toBeInTheDocument();
    expect(screen.queryByTestId('workspace-view')).toBeNull();
  });

  it('a failed load shows "No workspaces found" whatever was restored, and the menu has no user name', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    meAnswer = () => textResponse('', 500, 'Server Error');
    const { container } = renderMain({ selectedWorkspace: CORE, workspaceSelections: {} });
    await advance(0);
    expect(screen.getByText('No workspaces found')).toBeInTheDocument();
    expect(error).toHaveBeenCalledWith('Failed to load workspaces:', expect.any(Error));
    openMenu();
    expect(container.querySelector('.user-menu-username')).toBeNull();
  });

  it('the empty state links to the dashboard through the shell and its "Refresh" holds the loading state for a second', async () => {
    meAnswer = () => jsonResponse({ username: 'maya', workspaces: [] });
    const { store } = renderMain();
    await advance(0);
    const dashboard = `${settings.websiteOrigin}/dashboard`;
    expect(screen.getByText('Create a workspace to get started with Quorlan')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('link', { name: 'Go to Dashboard' }));
    fireEvent.click(screen.getByRole('link', { name: dashboard }));
    await advance(0);
    expect(shell.openedUrls).toEqual([dashboard, dashboard]);
    expect(screen.getByText(/to create a workspace/).textContent).toBe(
      `Visit ${dashboard} to create a workspace`,
    );

    meAnswer = () => jsonResponse({ workspaces: [GUILD] });
    fireEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    await advance(999);
    expect(screen.getByText('Loading workspaces...')).toBeInTheDocument();
    await advance(1);
    expect(screen.queryByText('Loading workspaces...')).toBeNull();
    expect(store.workspaceStore.selectedWorkspace).toEqual(GUILD);
  });

  it('the chooser lists the workspaces in order and a press selects one', async () => {
    renderMain({ selectedWorkspace: null, workspaceSelections: {} });
    await advance(0);
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Exit Workspace' }));
    await advance(0);
    expect(screen.getByText('Please select a workspace')).toBeInTheDocument();
    const buttons = [...document.querySelectorAll('.workspace-select-button')];
    expect(buttons.map((b) => b.textContent)).toEqual(['Quorlan Core', 'Design Guild', 'Third']);
    fireEvent.click(buttons[2]);
    expect(screen.getByTestId('workspace-view')).toHaveTextContent('workspace 7');
  });
});

describe('workspace actions of the menu', () => {
  it('"Refresh Workspace" ends after at least a second with the chooser and the menu closed; a second press does nothing', async () => {
    const { store } = renderMain();
    await advance(0);
    openMenu();
    meAnswer = () => jsonResponse({ workspaces: [GUILD, CORE] });
    fireEvent.click(screen.getByRole('menuitem', { name: 'Refresh Workspace' }));
    await advance(10);
    const busy = screen.getByRole('menuitem', { name: 'Refreshing...' });
    expect(busy).toBeDisabled();
    fireEvent.click(busy);
    await advance(900);
    expect(store.workspaceStore.selectedWorkspace).toEqual(CORE);
    expect(meRequests()).toBe(2);

    await advance(90);
    expect(screen.getByText('Please select a workspace')).toBeInTheDocument();
    expect(store.workspaceStore.selectedWorkspace).toBeNull();
    expect(store.workspaceStore.workspaces).toEqual([GUILD, CORE]);
    expect(screen.getByTestId('menu-flag')).toHaveTextContent('closed');
    expect(events()).toEqual(['app_user_menu_refresh_workspace']);
  });

  it('choosing another workspace keeps the same view and the menu open', async () => {
    renderMain();
    await advance(0);
    openMenu();
    fireEvent.click(screen.getByRole('menuitemradio', { name: 'Design Guild' }));
    await advance(0);
    expect(screen.getByTestId('workspace-view')).toHaveTextContent('workspace design-guild');
    expect(probe.mounts).toBe(1);
    expect(screen.getByTestId('menu-flag')).toHaveTextContent('open');
    expect(screen.getByRole('menuitemradio', { name: 'Design Guild' })).toHaveClass('active');
  });

  it('shows the user name, else the e-mail address', async () => {
    meAnswer = () => jsonResponse({ username: '', email: 'maya@example.test', workspaces: [CORE] });
    const { container } = renderMain();
    await advance(0);
    openMenu();
    expect(container.querySelector('.user-menu-username')).toHaveTextContent('maya@example.test');
  });
});

/** The records of `workspaceId` as if the workspace view had loaded them. */
function loadRecords(store: RootStore, workspaceId: number, records: Partial<WorkspaceRecords>) {
  act(() =>
    runInAction(() => {
      store.workspaceRecords.workspaceId = workspaceId;
      store.workspaceRecords.data = {
        usersPayload: { users: [] },
        holidaysData: { holidays: [] },
        dstData: {},
        timezoneWorkingHours: [],
        userWorkingHours: [],
        currentUserId: 1,
        ...records,
      };
    }),
  );
}

describe('footer tools', () => {
  it('appear only with a workspace selected on the time-zone tab; the menu always stays', async () => {
    const { store, container } = renderMain();
    await advance(0);
    expect(shownTools()).toEqual(toolNames);
    expect(container.querySelector('.user-menu-container')).toHaveClass('with-buttons');

    act(() => store.workspaceUi.setActiveTab('dst'));
    expect(shownTools()).toEqual([]);
    expect(container.querySelector('.user-menu-container')).not.toHaveClass('with-buttons');
    expect(screen.getByRole('button', { name: 'User menu' })).toBeInTheDocument();

    act(() => store.workspaceUi.setActiveTab('timezones'));
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Exit Workspace' }));
    await advance(0);
    expect(shownTools()).toEqual([]);
  });

  it('the time button shows the effective "HH:mm", toggles the panel, then posts', async () => {
    const { store } = renderMain();
    await advance(0);
    const button = screen.getByRole('button', { name: /^Filter by time/ });
    expect(button).toHaveTextContent('14:07');
    act(() => probe.props!.onSelectedTimeChange(9.25));
    expect(button).toHaveTextContent('09:15');
    fireEvent.click(button);
    await advance(0);
    expect(store.workspaceUi.timePanelOpen).toBe(true);
    expect(button).toHaveClass('active');
    expect(events()).toEqual(['app_filter_time_toggle']);
    fireEvent.click(button);
    expect(store.workspaceUi.timePanelOpen).toBe(false);
    expect(button).not.toHaveClass('active');
  });

  it('the view-mode button offers the other mode, closes an open panel, and a new view starts in clock mode', async () => {
    const { store } = renderMain();
    const ui = store.workspaceUi;
    await advance(0);
    act(() => ui.toggleTimePanel());
    fireEvent.click(screen.getByRole('button', { name: 'Switch to chart view' }));
    await advance(0);
    expect(ui.viewMode).toBe('chart');
    expect(ui.timePanelOpen).toBe(false);
    expect(events()).toEqual(['app_view_mode_switch_chart']);

    fireEvent.click(screen.getByRole('button', { name: 'Switch to clock view' }));
    await advance(0);
    expect(ui.viewMode).toBe('clock');
    expect(events().at(-1)).toBe('app_view_mode_switch_clock');

    fireEvent.click(screen.getByRole('button', { name: 'Switch to chart view' }));
    act(() => ui.setActiveTab('holidays'));
    act(() => ui.setActiveTab('timezones'));
    openMenu();
    fireEvent.click(screen.getByRole('menuitem', { name: 'Exit Workspace' }));
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: 'Quorlan Core' }));
    expect(screen.getByRole('button', { name: 'Switch to chart view' })).toBeInTheDocument();
    expect(ui.viewMode).toBe('clock');
  });

  it('"Add" closes an open panel and toggles the search once the list is shown', async () => {
    const { store } = renderMain();
    const ui = store.workspaceUi;
    await advance(0);
    const add = screen.getByRole('button', { name: 'Add timezone' });
    // Still loading: there is no list to search in.
    fireEvent.click(add);
    expect(ui.addSearchOpen).toBe(false);

    loadRecords(store, 101, {});
    act(() => ui.toggleTimePanel());
    fireEvent.click(add);
    expect(ui.timePanelOpen).toBe(false);
    expect(ui.addSearchOpen).toBe(true);
    expect(add).toHaveClass('active');

    // The list may close its search on its own; the footer follows the store at once.
    act(() => ui.setAddSearchOpen(false));
    expect(add).not.toHaveClass('active');
  });

  it('opening the date picker closes an open time panel', async () => {
    const { store } = renderMain();
    await advance(0);
    act(() => store.workspaceUi.toggleTimePanel());
    fireEvent.click(screen.getByRole('button', { name: /^Select date/ }));
    expect(store.workspaceUi.timePanelOpen).toBe(false);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it("the picker marks the records store's holidays as they change, with no timer", async () => {
    const { store } = renderMain();
    await advance(0);
    fireEvent.click(screen.getByRole('button', { name: /^Select date/ }));
    const marked = () =>
      document.querySelector(
        '.date-picker-day[data-date="2025-03-17"] .date-picker-indicator-holiday',
      ) !== null;
    expect(marked()).toBe(false);
    const users = { users: [{ id: 1, country: 'DE', timezone: 'Europe/Berlin' }] };
    loadRecords(store, 101, {
      usersPayload: users,
      holidaysData: { holidays: [{ date: '2025-03-17', country: 'DE' }] },
    });
    expect(marked()).toBe(true);
    loadRecords(store, 101, { usersPayload: users });
    expect(marked()).toBe(false);
  });

  it('leaves no timer running once unmounted', async () => {
    const { store, unmount } = renderMain();
    await advance(50);
    act(() => store.workspaceUi.setActiveTab('holidays'));
    await advance(50);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});
