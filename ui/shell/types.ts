// The surface the page needs from the host. The real implementation talks to
// the host bridge (bridge.ts); the fake (fake.ts) stands in for tests and for a
// plain browser. Every failure of the real one is a HostError (ui/errors.ts).

export type NativeCommand =
  | 'get_platform'
  | 'get_hostname'
  /** The machine's IANA time zone name ("Europe/London"). */
  | 'get_timezone'
  /** Whether the machine has a network: "online" or "offline". */
  | 'get_network'
  /** Answers "true" or "false". */
  | 'get_start_at_login'
  /** Args `{enabled: boolean}`; answers the new state, "true" or "false". */
  | 'set_start_at_login'
  /** Args `{text: string}`: puts the text on the system clipboard; answers "true". */
  | 'copy_text';

export type ShellEventName =
  | 'window.blur'
  | 'window.focus'
  | 'window.close_requested'
  | 'updater.progress'
  /** The tray menu's "Check for Updates…"; no payload. */
  | 'app.check_for_updates'
  /** The machine woke from sleep; no payload. */
  | 'machine.resumed'
  /** The machine gained or lost its network: `{online: boolean}`. */
  | 'machine.network'
  /** The machine's time zone changed: `{zone: string}`, its IANA name. */
  | 'machine.timezone';

export type Unsubscribe = () => void;

/** What the host answers when a newer release exists. */
export interface UpdateCheckResult {
  available: boolean;
  version: string;
  currentVersion: string;
  date?: string;
  body?: string;
  rawJson: Record<string, unknown>;
  /** Handle under which the host keeps the pending update. */
  rid: number | string;
  /** The installed app belongs to a system package: updates come from the package manager. */
  packageManaged?: boolean;
}

export type DownloadEvent =
  | { event: 'Started'; contentLength?: number | null }
  | { event: 'Progress'; chunkLength: number }
  | { event: 'Finished' };

export interface Shell {
  /** Runs a native command; resolves with its text result. */
  invoke(command: NativeCommand, args?: Record<string, unknown>): Promise<string>;
  isWindowVisible(): Promise<boolean>;
  showWindow(): Promise<void>;
  hideWindow(): Promise<void>;
  focusWindow(): Promise<void>;
  centerWindow(): Promise<void>;
  /** Opens an http, https, mailto or tel address in the system browser. */
  openUrl(url: string): Promise<void>;
  exit(code: number): Promise<void>;
  relaunch(): Promise<void>;
  /** Rejects with a HostError carrying the updater's code and message. */
  checkUpdate(): Promise<UpdateCheckResult | null>;
  /** Rejects with a HostError carrying the updater's code and message. */
  downloadAndInstallUpdate(
    rid: number | string,
    onProgress?: (event: DownloadEvent) => void,
  ): Promise<void>;
  /** Subscribes to a host notification. */
  on(event: ShellEventName, listener: (payload: unknown) => void): Unsubscribe;
}
