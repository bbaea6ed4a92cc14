// Typed access to the host. The page never calls the bridge except through
// these functions. Inside the app the bridge shell is used; in a plain browser
// (no `window.webkit.messageHandlers.quorlan`) a fake shell stands in and is
// exposed as `window.__quorlanFakeShell` so browser tests can inspect it.
import { BridgeShell, bridgeHandler } from './bridge';
import { ShellEventHub, installDispatch } from './events';
import { FakeShell } from './fake';
import type { DownloadEvent, NativeCommand, Shell, UpdateCheckResult, Unsubscribe } from './types';

export type { DownloadEvent, NativeCommand, Shell, UpdateCheckResult, Unsubscribe } from './types';
export { FakeShell } from './fake';

declare global {
  interface Window {
    __quorlanFakeShell?: FakeShell;
  }
}

let current: Shell | null = null;

function createDefaultShell(): Shell {
  const handler = bridgeHandler();
  if (handler) return new BridgeShell(handler);
  const fake = new FakeShell();
  // Let tools deliver host notifications to the fake as the host would.
  const hub = new ShellEventHub();
  installDispatch(hub);
  for (const name of [
    'window.blur',
    'window.focus',
    'window.close_requested',
    'updater.progress',
    'machine.resumed',
    'machine.network',
    'machine.timezone',
  ] as const) {
    hub.on(name, (payload) => fake.emit(name, payload));
  }
  window.__quorlanFakeShell = fake;
  return fake;
}

export function getShell(): Shell {
  if (!current) current = createDefaultShell();
  return current;
}

/** Whether the page runs inside the app (a plain browser has the fake shell). */
export function hasHost(): boolean {
  return getShell() instanceof BridgeShell;
}

/** Replaces the shell (tests); null returns to the default on next use. */
export function setShell(shell: Shell | null): void {
  current = shell;
}

/** Runs a native command of the host. */
export function invokeCommand(
  command: NativeCommand,
  args: Record<string, unknown> = {},
): Promise<string> {
  return getShell().invoke(command, args);
}

export interface AppWindow {
  isVisible(): Promise<boolean>;
  show(): Promise<void>;
  hide(): Promise<void>;
  setFocus(): Promise<void>;
  center(): Promise<void>;
  onBlur(listener: () => void): Unsubscribe;
  onFocus(listener: () => void): Unsubscribe;
  onCloseRequested(listener: () => void): Unsubscribe;
  /** The tray menu asked for the update centre. */
  onCheckForUpdates(listener: () => void): Unsubscribe;
}

/** The window the page runs in. */
export function getCurrentWindow(): AppWindow {
  const shell = getShell();
  return {
    isVisible: () => shell.isWindowVisible(),
    show: () => shell.showWindow(),
    hide: () => shell.hideWindow(),
    setFocus: () => shell.focusWindow(),
    center: () => shell.centerWindow(),
    onBlur: (listener) => shell.on('window.blur', () => listener()),
    onFocus: (listener) => shell.on('window.focus', () => listener()),
    onCloseRequested: (listener) => shell.on('window.close_requested', () => listener()),
    onCheckForUpdates: (listener) => shell.on('app.check_for_updates', () => listener()),
  };
}

/** Calls `listener` each time the machine wakes from sleep. */
export function onMachineResumed(listener: () => void): Unsubscribe {
  return getShell().on('machine.resumed', () => listener());
}

/** Whether the machine has a network, as the host sees it; rejects on any other answer. */
export async function readNetworkOnline(): Promise<boolean> {
  const answer = await invokeCommand('get_network');
  if (answer === 'online') return true;
  if (answer === 'offline') return false;
  throw new Error(`Unexpected answer from the host: ${JSON.stringify(answer)}`);
}

/** Calls `listener` with the new state each time the machine gains or loses its network. */
export function onNetworkChanged(listener: (online: boolean) => void): Unsubscribe {
  return getShell().on('machine.network', (payload) => {
    const online = networkPayload(payload);
    if (online !== null) listener(online);
  });
}

/** The state a machine.network payload carries; null when it carries none. */
function networkPayload(payload: unknown): boolean | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const online = (payload as { online?: unknown }).online;
  return typeof online === 'boolean' ? online : null;
}

/** Calls `listener` with the zone's name each time the host says the machine's zone changed. */
export function onMachineTimeZone(listener: (zone: string) => void): Unsubscribe {
  return getShell().on('machine.timezone', (payload) => {
    const zone = (payload as { zone?: unknown } | null)?.zone;
    if (typeof zone === 'string') listener(zone);
  });
}

/** Opens an address in the system browser. */
export function openUrl(url: string): Promise<void> {
  return getShell().openUrl(url);
}

/** Restarts the application process. */
export function relaunch(): Promise<void> {
  return getShell().relaunch();
}

export function exitApp(code = 0): Promise<void> {
  return getShell().exit(code);
}

/** Asks the host's updater for a newer release; rejects with a HostError. */
export function checkUpdate(): Promise<UpdateCheckResult | null> {
  return getShell().checkUpdate();
}

/** Downloads, verifies and installs a pending update; rejects with a HostError. */
export function downloadAndInstallUpdate(
  rid: number | string,
  onProgress?: (event: DownloadEvent) => void,
): Promise<void> {
  return getShell().downloadAndInstallUpdate(rid, onProgress);
}

/** Whether the app starts when the user logs in; rejects where the host has no such setting. */
export async function getStartAtLogin(): Promise<boolean> {
  return parseHostFlag(await invokeCommand('get_start_at_login'));
}

/** Turns starting at login on or off; resolves with the state the host reports. */
export async function setStartAtLogin(enabled: boolean): Promise<boolean> {
  return parseHostFlag(await invokeCommand('set_start_at_login', { enabled }));
}

/** Puts `text` on the system clipboard through the host; rejects with a HostError. */
export async function copyText(text: string): Promise<void> {
  await invokeCommand('copy_text', { text });
}

/** A command's "true" or "false"; throws on any other answer. */
export function parseHostFlag(text: string): boolean {
  if (text === 'true') return true;
  if (text === 'false') return false;
  throw new Error(`Unexpected answer from the host: ${JSON.stringify(text)}`);
}
