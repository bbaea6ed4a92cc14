import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeShell, setShell } from '../shell';
import { StartAtLoginItem } from './StartAtLoginItem';

async function settle() {
  await act(async () => {
    for (let i = 0; i < 10; i++) await Promise.resolve();
  });
}

/** A host with the start-at-login commands (state given) or without them (null). */
function shellWith(startAtLogin: boolean | null, platform = 'macos'): FakeShell {
  const shell = new FakeShell();
  shell.platform = platform;
  shell.startAtLogin = startAtLogin;
  setShell(shell);
  return shell;
}

const item = () => screen.queryByRole('menuitemcheckbox', { name: /Start at login/ });
/** The failure text as the menu shows it. */
const failureShown = () => screen.getByText(/^Could not /);

afterEach(() => setShell(null));

describe('the start-at-login switch', () => {
  // The host names itself "macos" everywhere (device type); the command's presence decides.
  it.each(['macos', 'linux', 'web'])(
    'is not offered by a host without the command (platform %s)',
    async (platform) => {
      const shell = shellWith(null, platform);
      const { container } = render(<StartAtLoginItem />);
      await settle();
      expect(item()).toBeNull();
      expect(container).toBeEmptyDOMElement();
      const asked = shell.calls.map((call) => (call.args as { command?: string }).command);
      expect(asked).toEqual(['get_start_at_login']);
    },
  );

  it.each([true, false])('shows the host state (%s) where the host has it', async (enabled) => {
    shellWith(enabled);
    render(<StartAtLoginItem />);
    await settle();
    expect(item()).toHaveAttribute('aria-checked', String(enabled));
    expect(item()).toHaveTextContent(enabled ? 'On' : 'Off');
  });

  it('turns the setting on and off through the host', async () => {
    const shell = shellWith(false);
    render(<StartAtLoginItem />);
    await settle();
    fireEvent.click(item()!);
    await settle();
    expect(shell.startAtLogin).toBe(true);
    expect(item()).toHaveAttribute('aria-checked', 'true');
    fireEvent.click(item()!);
    await settle();
    expect(shell.startAtLogin).toBe(false);
    expect(item()).toHaveAttribute('aria-checked', 'false');
    const sets = shell.calls.filter(
      (call) => (call.args as { command?: string }).command === 'set_start_at_login',
    );
    expect(sets.map((call) => call.args.args)).toEqual([{ enabled: true }, { enabled: false }]);
  });

  it('keeps the state and says why when the host refuses', async () => {
    const shell = shellWith(false);
    render(<StartAtLoginItem />);
    await settle();
    shell.failures['command.invoke'] = new Error('autostart folder is read-only');
    fireEvent.click(item()!);
    await settle();
    expect(item()).toHaveAttribute('aria-checked', 'false');
    expect(failureShown()).toHaveTextContent(
      'Could not turn on Start at login: autostart folder is read-only',
    );
  });

  it('announces a failure in the live region it is given, and takes it back on success', async () => {
    const shell = shellWith(false);
    const announcer = document.body.appendChild(document.createElement('div'));
    render(<StartAtLoginItem announcer={announcer} />);
    await settle();
    shell.failures['command.invoke'] = new Error('autostart folder is read-only');
    fireEvent.click(item()!);
    await settle();
    expect(announcer).toHaveTextContent(
      'Could not turn on Start at login: autostart folder is read-only',
    );
    delete shell.failures['command.invoke'];
    fireEvent.click(item()!);
    await settle();
    expect(announcer).toBeEmptyDOMElement();
    announcer.remove();
  });

  it('reports an answer that is neither "true" nor "false"', async () => {
    const shell = shellWith(false);
    shell.invoke = async () => 'maybe';
    render(<StartAtLoginItem />);
    await settle();
    expect(failureShown()).toHaveTextContent(
      'Could not read the start-at-login setting: Unexpected answer from the host: "maybe"',
    );
  });
});
