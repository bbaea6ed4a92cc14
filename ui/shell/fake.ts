// A shell with the same surface as the bridge, for tests and for running the
// page in a plain browser. It records what the page asked of it.
import { HostError } from '../errors';
import { ShellEventHub } from './events';
import type {
  DownloadEvent,
  NativeCommand,
  Shell,
  ShellEventName,
  UpdateCheckResult,
} from './types';

export type FakeOp =
  | 'command.invoke'
  | 'window.is_visible'
  | 'window.show'
  | 'window.hide'
  | 'window.set_focus'
  | 'window.center'
  | 'opener.open_url'
  | 'process.exit'
  | 'process.restart'
  | 'updater.check'
  | 'updater.download_and_install';

export class FakeShell implements Shell {
  platform = 'web';
  hostname = 'browser';
  visible = true;
  /**
   * The state behind get_start_at_login and set_start_at_login; null: this host has no such
   * commands (as on a platform without a start-at-login setting, or in a plain browser).
   */
  startAtLogin: boolean | null = null;
  /** Every address passed to openUrl, in order. */
  readonly openedUrls: string[] = [];
  /** Every call, in order. */
  readonly calls: { op: FakeOp; args: Record<string, unknown> }[] = [];
  /** When an op has an entry here, it rejects with that value (the host's are HostErrors). */
  readonly failures: Partial<Record<FakeOp, unknown>> = {};
  /** What updater.check answers. */
  update: UpdateCheckResult | null = null;
  /** Progress events delivered during downloadAndInstallUpdate. */
  downloadEvents: DownloadEvent[] = [{ event: 'Started', contentLength: 0 }, { event: 'Finished' }];
  /** What copy_text put on the clipboard last, or null. */
  clipboard: string | null = null;
  /** What get_network answers; a machine.network event delivered to the fake sets it too. */
  online = true;
  exitCode: number | null = null;
  relaunched = 0;

  private readonly hub = new ShellEventHub();

  private record(op: FakeOp, args: Record<string, unknown> = {}): Promise<void> {
    this.calls.push({ op, args });
    if (op in this.failures) return Promise.reject(this.failures[op]);
    return Promise.resolve();
  }

  /** Delivers a host notification, as the host's dispatch would. */
  emit(event: ShellEventName, payload: unknown = null): void {
    if (event === 'machine.network') {
      const online = (payload as { online?: unknown } | null)?.online;
      if (typeof online === 'boolean') this.online = online;
    }
    this.hub.dispatch(event, payload);
  }

  async invoke(command: NativeCommand, args: Record<string, unknown> = {}): Promise<string> {
    await this.record('command.invoke', { command, args });
    if (command === 'get_platform') return this.platform;
    if (command === 'get_hostname') return this.hostname;
    if (command === 'get_timezone') return Intl.DateTimeFormat().resolvedOptions().timeZone;
    if (command === 'get_network') return this.online ? 'online' : 'offline';
    if (command === 'copy_text') {
      if (typeof args.text !== 'string') {
        throw new HostError('command.invoke', 'invalid_argument', 'copy_text needs {text: a text}');
      }
      this.clipboard = args.text;
      return 'true';
    }
    if (
      this.startAtLogin !== null &&
      (command === 'get_start_at_login' || command === 'set_start_at_login')
    ) {
      if (command === 'get_start_at_login') return String(this.startAtLogin);
      this.startAtLogin = args.enabled === true;
      return String(this.startAtLogin);
    }
    throw new HostError('command.invoke', 'not_found', `Command "${String(command)}" not found`);
  }

  async isWindowVisible(): Promise<boolean> {
    await this.record('window.is_visible');
    return this.visible;
  }

  async showWindow(): Promise<void> {
    await this.record('window.show');
    this.visible = true;
  }

  async hideWindow(): Promise<void> {
    await this.record('window.hide');
    this.visible = false;
  }

  async focusWindow(): Promise<void> {
    await this.record('window.set_focus');
  }

  async centerWindow(): Promise<void> {
    await this.record('window.center');
  }

  async openUrl(url: string): Promise<void> {
    await this.record('opener.open_url', { url });
    this.openedUrls.push(url);
  }

  async exit(code: number): Promise<void> {
    await this.record('process.exit', { code });
    this.exitCode = code;
  }

  async relaunch(): Promise<void> {
    await this.record('process.restart');
    this.relaunched += 1;
  }

  async checkUpdate(): Promise<UpdateCheckResult | null> {
    await this.record('updater.check');
    return this.update;
  }

  async downloadAndInstallUpdate(
    rid: number | string,
    onProgress?: (event: DownloadEvent) => void,
  ): Promise<void> {
    await this.record('updater.download_and_install', { rid });
    for (const event of this.downloadEvents) onProgress?.(event);
  }

  on(event: ShellEventName, listener: (payload: unknown) => void): () => void {
    return this.hub.on(event, listener);
  }
}
