import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TOKENS_KEY, saveTokens } from '../api/tokens';
import { FakeShell, setShell } from '../shell';
import {
  type RecordedRequest,
  deferred,
  jsonResponse,
  stubFetch,
  textResponse,
} from '../testing/fetchStub';
import { AppRoot } from './AppRoot';
import type { MainViewProps } from './MainView';
import { RootStore, RootStoreContext, useRootStore } from './RootStore';

// The signed-in view is replaced by a probe that exposes what the app root
// hands it.
vi.mock('./MainView', () => ({
  MainView: function MainViewProbe({
    onLogout,
    onCheckForUpdates,
    isUserMenuOpen,
    onUserMenuToggle,
    userMenuRef,
  }: MainViewProps) {
    const { api } = useRootStore();
    return (
      <div>
        <div ref={userMenuRef} data-testid="menu">
          <button onClick={onUserMenuToggle}>gear</button>
        </div>
        <span data-testid="menu-state">{isUserMenuOpen ? 'menu open' : 'menu closed'}</span>
        <button onClick={onCheckForUpdates}>updates</button>
        <button onClick={onLogout}>logout</button>
        <button onClick={() => void api.getCurrentUser().catch(() => {})}>load</button>
        <p data-testid="outside">outside</p>
      </div>
    );
  },
}));

vi.mock('../updates/UpdateCenter', () => ({
  UpdateCenter: ({ isOpen }: { isOpen: boolean }) => (
    <span data-testid="update-centre">{isOpen ? 'centre open' : 'centre closed'}</span>
  ),
}));

const TOKENS = {
  access_token: 'acc-1',
  refresh_token: 'ref-1',
  expires_at: '2099-01-01T00:00:00Z',
};

let shell: FakeShell;
let requests: RecordedRequest[];
let meStatus: number;
let refreshStatus: number;
let refreshGate: Promise<void> | null;
let rootStore: RootStore;

function events(): string[] {
  return requests
    .filter((r) => r.path.endsWith('/track-event/'))
    .map((r) => (r.body as { event_name: string }).event_name);
}

function visibilityQueries(): number {
  return shell.calls.filter((c) => c.op === 'window.is_visible').length;
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function renderApp() {
  rootStore = new RootStore(localStorage);
  return render(
    <RootStoreContext.Provider value={rootStore}>
      <AppRoot />
    </RootStoreContext.Provider>,
  );
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  shell = new FakeShell();
  setShell(shell);
  meStatus = 200;
  refreshStatus = 200;
  refreshGate = null;
  ({ requests } = stubFetch((request) => {
    if (request.path === '/api/users/me/') {
      if (meStatus === 401 && request.headers.get('Authorization') === 'Bearer acc-1')
        return textResponse('', 401, 'Unauthorized');
      return jsonResponse({ id: 1, username: 'ada', workspaces: [] });
    }
    if (request.path === '/api/auth/token/refresh/') {
      const answer = () =>
        refreshStatus === 200
          ? jsonResponse({ access: 'acc-2', refresh: 'ref-2' })
          : textResponse('', refreshStatus, 'Refused');
      return refreshGate ? refreshGate.then(answer) : answer();
    }
    return jsonResponse({});
  }));
});

afterEach(() => setShell(null));

describe('AppRoot start', () => {
  it.each([
    { name: 'no stored record', stored: null },
    { name: 'an expired record', stored: { ...TOKENS, expires_at: '2000-01-01T00:00:00Z' } },
  ])('shows the login screen with $name', async ({ stored }) => {
    if (stored) saveTokens(stored);
    renderApp();
    await advance(0);
    expect(screen.getByRole('heading', { name: 'Device Authentication' })).toBeInTheDocument();
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
    await advance(3000);
    expect(visibilityQueries()).toBe(0);
  });

  it('shows the signed-in view with valid stored tokens', async () => {
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    expect(screen.getByTestId('menu')).toBeInTheDocument();
  });
});

describe('AppRoot visibility events', () => {
  it('posts "app_open" and "app_close" once per change, checking every second', async () => {
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    expect(events()).toEqual(['app_open']);
    await advance(3000);
    expect(events()).toEqual(['app_open']);
    expect(visibilityQueries()).toBe(4);

    shell.visible = false;
    await advance(1000);
    expect(events()).toEqual(['app_open', 'app_close']);
    await advance(2000);
    expect(events()).toEqual(['app_open', 'app_close']);

    shell.visible = true;
    await advance(1000);
    expect(events()).toEqual(['app_open', 'app_close', 'app_open']);
  });

  it('posts "app_close" on a close request', async () => {
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    act(() => shell.emit('window.close_requested'));
    await advance(0);
    expect(events()).toEqual(['app_open', 'app_close']);
  });

  it('logs a failed visibility query at debug level and tries again at the next tick', async () => {
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    shell.failures['window.is_visible'] = new Error('window gone');
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    expect(debug).toHaveBeenCalledWith(
      'Error checking window visibility:',
      expect.objectContaining({ message: 'window gone' }),
    );
    expect(events()).toEqual([]);
    delete shell.failures['window.is_visible'];
    await advance(1000);
    expect(events()).toEqual(['app_open']);
  });

  it('starts a new run after a token refresh: "app_open" again and a second update check', async () => {
    saveTokens(TOKENS);
    meStatus = 401;
    renderApp();
    await advance(0);
    expect(events()).toEqual(['app_open']);

    fireEvent.click(screen.getByText('load'));
    await advance(0);
    expect(JSON.parse(localStorage.getItem(TOKENS_KEY)!)).toMatchObject({
      access_token: 'acc-2',
      refresh_token: 'ref-2',
    });
    expect(events()).toEqual(['app_open', 'app_open']);

    await advance(5000);
    expect(shell.calls.filter((c) => c.op === 'updater.check')).toHaveLength(2);
  });

  it('a token refresh that finishes after sign-out does not sign the user back in', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const gate = deferred<void>();
    refreshGate = gate.promise;
    saveTokens(TOKENS);
    meStatus = 401;
    renderApp();
    await advance(0);
    fireEvent.click(screen.getByText('load'));
    await advance(0);
    expect(requests.filter((r) => r.path === '/api/auth/token/refresh/')).toHaveLength(1);

    fireEvent.click(screen.getByText('logout'));
    gate.resolve();
    await advance(0);

    expect(screen.getByRole('heading', { name: 'Device Authentication' })).toBeInTheDocument();
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
    const queries = visibilityQueries();
    await advance(6000);
    expect(visibilityQueries()).toBe(queries);
    expect(shell.calls.filter((c) => c.op === 'updater.check')).toHaveLength(0);
  });

  it('signs out when the session expires: login screen, no more checks, choices kept', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    saveTokens(TOKENS);
    localStorage.setItem(
      'WorkspaceStore',
      '{"selectedWorkspace":{"workspace_id":3},"workspaceSelections":{"3":{"selectedUsers":[1],"selectedTimezones":[]}}}',
    );
    meStatus = 401;
    refreshStatus = 401;
    renderApp();
    await advance(0);
    fireEvent.click(screen.getByText('load'));
    await advance(0);

    expect(screen.getByRole('heading', { name: 'Device Authentication' })).toBeInTheDocument();
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
    expect(rootStore.workspaceStore.selectedWorkspace).toBeNull();
    expect(localStorage.getItem('WorkspaceStore')).toBe(
      '{"selectedWorkspace":null,"workspaceSelections":{"3":{"selectedUsers":[1],"selectedTimezones":[]}}}',
    );
    const queries = visibilityQueries();
    await advance(3000);
    expect(visibilityQueries()).toBe(queries);
  });
});

describe('AppRoot menu and update-centre flags', () => {
  it('closes the user menu on an outside press or window blur, but not on a press inside it', async () => {
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    const state = () => screen.getByTestId('menu-state').textContent;

    fireEvent.click(screen.getByText('gear'));
    expect(state()).toBe('menu open');
    fireEvent.mouseDown(screen.getByText('gear'));
    expect(state()).toBe('menu open');
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(state()).toBe('menu closed');

    fireEvent.click(screen.getByText('gear'));
    fireEvent.touchStart(document.body);
    expect(state()).toBe('menu closed');

    fireEvent.click(screen.getByText('gear'));
    act(() => shell.emit('window.blur'));
    expect(state()).toBe('menu closed');
  });

  // Rows, the tab strip and the footer may stop a press from bubbling (the row swipe does).
  it.each([
    ['mouse', (target: HTMLElement) => fireEvent.mouseDown(target)],
    ['touch', (target: HTMLElement) => fireEvent.touchStart(target)],
  ])('a %s press on an element that stops the press still closes the menu', async (_n, press) => {
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    const state = () => screen.getByTestId('menu-state').textContent;
    for (const name of ['row', 'tab strip', 'footer']) {
      const element = document.createElement('div');
      element.textContent = name;
      for (const type of ['mousedown', 'touchstart'])
        element.addEventListener(type, (event) => event.stopPropagation());
      document.body.append(element);
      fireEvent.click(screen.getByText('gear'));
      expect(state()).toBe('menu open');
      press(element);
      expect(state()).toBe('menu closed');
      element.remove();
    }
  });

  it('opens the update centre on request and closes it and the menu on logout', async () => {
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    fireEvent.click(screen.getByText('updates'));
    expect(screen.getByTestId('update-centre')).toHaveTextContent('centre open');
    fireEvent.click(screen.getByText('gear'));
    fireEvent.click(screen.getByText('logout'));
    expect(screen.getByRole('heading', { name: 'Device Authentication' })).toBeInTheDocument();
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
  });

  it('opens the update centre when the tray menu asks, only while signed in', async () => {
    renderApp();
    await advance(0);
    act(() => shell.emit('app.check_for_updates'));
    saveTokens(TOKENS);
    expect(screen.getByRole('heading', { name: 'Device Authentication' })).toBeInTheDocument();

    cleanup();
    renderApp();
    await advance(0);
    expect(screen.getByTestId('update-centre')).not.toHaveTextContent('centre open');
    act(() => shell.emit('app.check_for_updates'));
    expect(screen.getByTestId('update-centre')).toHaveTextContent('centre open');
  });

  it.each([
    ['logout', () => fireEvent.click(screen.getByText('logout'))],
    ['unmount', () => cleanup()],
  ])('the automatic update check does not run after %s', async (_name, end) => {
    saveTokens(TOKENS);
    renderApp();
    await advance(0);
    fireEvent.click(screen.getByText('gear'));
    end();
    await advance(5000);
    expect(shell.calls.filter((c) => c.op === 'updater.check')).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
  });
});
