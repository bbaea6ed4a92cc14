import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Workspace } from '../api/records';
import { saveTokens } from '../api/tokens';
import { type RecordedRequest, deferred, jsonResponse, stubFetch } from '../testing/fetchStub';
import { UserMenu, type UserMenuProps } from './UserMenu';

const CORE: Workspace = { workspace_id: 101, workspace_name: 'Quorlan Core' };
const GUILD: Workspace = { workspace_id: 'design-guild', workspace_name: 'Design Guild' };

let requests: RecordedRequest[];
let trackAnswer: () => Response | Promise<Response>;

function events(): string[] {
  return requests.map((r) => (r.body as { event_name: string }).event_name);
}

/** The menu with its open flag held the way the App root holds it. */
function Harness(overrides: Partial<UserMenuProps>) {
  const [open, setOpen] = useState(true);
  return (
    <>
      <span data-testid="flag">{open ? 'open' : 'closed'}</span>
      <UserMenu
        workspaces={[CORE, GUILD]}
        selectedWorkspace={CORE}
        refreshingWorkspace={false}
        username="maya"
        onLogout={() => {}}
        onWorkspaceSelect={() => {}}
        onWorkspaceExit={() => {}}
        onWorkspaceRefresh={() => {}}
        onCheckForUpdates={() => {}}
        onOpenWebsite={() => {}}
        isOpen={open}
        onToggle={() => setOpen((o) => !o)}
        {...overrides}
      />
    </>
  );
}

function itemTexts(): string[] {
  return [...screen.getByRole('menu').querySelectorAll('.user-menu-item')].map(
    (item) => item.textContent ?? '',
  );
}

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

beforeEach(() => {
  saveTokens({ access_token: 'acc', refresh_token: 'ref', expires_at: '2099-01-01T00:00:00Z' });
  trackAnswer = () => jsonResponse({ status: 'ok' });
  ({ requests } = stubFetch(() => trackAnswer()));
});

describe('the user menu', () => {
  it('the trigger reports its pop-up and expanded state and toggles the drop-down', () => {
    render(<Harness />);
    const trigger = screen.getByRole('button', { name: 'User menu' });
    expect(trigger).toHaveAttribute('aria-haspopup', 'menu');
    expect(trigger).toHaveAttribute('aria-expanded', 'true');
    expect(trigger).toHaveClass('active');
    fireEvent.click(trigger);
    expect(trigger).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it.each([
    {
      name: 'a selected workspace',
      props: {},
      username: 'maya',
      items: [
        'Quorlan Core',
        'Design Guild',
        'Refresh Workspace',
        'Exit Workspace',
        'Open Website',
        'Check for updates',
        'Logout',
      ],
    },
    {
      name: 'no selection',
      props: { selectedWorkspace: null },
      username: 'maya',
      items: ['Quorlan Core', 'Design Guild', 'Open Website', 'Check for updates', 'Logout'],
    },
    {
      name: 'no workspaces and no user name',
      props: { workspaces: [], selectedWorkspace: null, username: '' },
      username: null,
      items: ['Open Website', 'Check for updates', 'Logout'],
    },
  ])('shows its sections in order with $name', ({ props, username, items }) => {
    const { container } = render(<Harness {...props} />);
    expect(itemTexts()).toEqual(items);
    const name = container.querySelector('.user-menu-username');
    expect(name?.textContent ?? null).toBe(username);
    expect(screen.queryByText('Workspaces') !== null).toBe(items.includes('Quorlan Core'));
  });

  it('marks the selected workspace by strict id and leaves the menu open on a choice', async () => {
    const onWorkspaceSelect = vi.fn();
    // A record with the same id as text is another workspace.
    render(
      <Harness
        workspaces={[CORE, { workspace_id: '101', workspace_name: 'Text id' }]}
        onWorkspaceSelect={onWorkspaceSelect}
      />,
    );
    const [core, text] = screen.getAllByRole('menuitemradio');
    expect(core).toHaveClass('active');
    expect(text).not.toHaveClass('active');
    fireEvent.click(text);
    await settle();
    expect(onWorkspaceSelect).toHaveBeenCalledWith({
      workspace_id: '101',
      workspace_name: 'Text id',
    });
    expect(screen.getByTestId('flag')).toHaveTextContent('open');
    expect(events()).toEqual([]);
  });

  it('while refreshing, the refresh item is disabled, spins and reads "Refreshing..."', () => {
    const onWorkspaceRefresh = vi.fn();
    render(<Harness refreshingWorkspace onWorkspaceRefresh={onWorkspaceRefresh} />);
    const item = screen.getByRole('menuitem', { name: 'Refreshing...' });
    expect(item).toBeDisabled();
    expect(item.querySelector('svg')).toHaveClass('spinning');
    fireEvent.click(item);
    expect(onWorkspaceRefresh).not.toHaveBeenCalled();
  });

  it.each([
    {
      item: 'Refresh Workspace',
      event: 'app_user_menu_refresh_workspace',
      callback: 'onWorkspaceRefresh',
      after: 'open',
    },
    {
      item: 'Exit Workspace',
      event: 'app_user_menu_exit_workspace',
      callback: 'onWorkspaceExit',
      after: 'closed',
    },
    {
      item: 'Open Website',
      event: 'app_user_menu_open_website',
      callback: 'onOpenWebsite',
      after: 'open',
    },
    {
      item: 'Check for updates',
      event: 'app_user_menu_check_updates',
      callback: 'onCheckForUpdates',
      after: 'closed',
    },
    { item: 'Logout', event: 'app_user_menu_logout', callback: 'onLogout', after: 'open' },
  ] as const)(
    '"$item" posts $event, waits for the post, then acts',
    async ({ item, event, callback, after }) => {
      const post = deferred<Response>();
      trackAnswer = () => post.promise;
      const action = vi.fn();
      render(<Harness {...{ [callback]: action }} />);
      fireEvent.click(screen.getByRole('menuitem', { name: item }));
      await settle();
      expect(events()).toEqual([event]);
      expect(action).not.toHaveBeenCalled();
      expect(screen.getByTestId('flag')).toHaveTextContent('open');

      post.resolve(jsonResponse({ status: 'ok' }));
      await settle();
      expect(action).toHaveBeenCalledTimes(1);
      expect(screen.getByTestId('flag')).toHaveTextContent(after);
    },
  );

  it('a menu closed while its post was pending stays closed', async () => {
    const post = deferred<Response>();
    trackAnswer = () => post.promise;
    render(<Harness />);
    fireEvent.click(screen.getByRole('menuitem', { name: 'Check for updates' }));
    fireEvent.click(screen.getByRole('button', { name: 'User menu' }));
    post.resolve(jsonResponse({ status: 'ok' }));
    await settle();
    expect(screen.getByTestId('flag')).toHaveTextContent('closed');
  });
});
