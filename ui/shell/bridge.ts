// The real shell: every call is one message `{op, args}` to the host's
// script-message handler "quorlan", answered through a Promise. Every rejection
// becomes a HostError with the host's code and message.
import { HostError } from '../errors';
import { ShellEventHub, installDispatch } from './events';
import type {
  DownloadEvent,
  NativeCommand,
  Shell,
  ShellEventName,
  UpdateCheckResult,
} from './types';

interface MessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { quorlan?: MessageHandler } };
  }
}

export function bridgeHandler(target: Window = window): MessageHandler | undefined {
  return target.webkit?.messageHandlers?.quorlan;
}

const VISIBILITY_QUERY = Object.freeze({ op: 'window.is_visible', args: Object.freeze({}) });

export class BridgeShell implements Shell {
  private readonly hub = new ShellEventHub();

  constructor(
    private readonly handler: MessageHandler,
    target: Window = window,
  ) {
    installDispatch(this.hub, target);
  }

  /** One call; rejects with a HostError. */
  private async call(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
    try {
      return await this.handler.postMessage({ op, args });
    } catch (reason) {
      throw HostError.fromRejection(op, reason);
    }
  }

  async invoke(command: NativeCommand, args: Record<string, unknown> = {}): Promise<string> {
    const result = await this.call('command.invoke', { command, args });
    if (typeof result !== 'string') {
      throw new HostError('command.invoke', 'failed', `Command ${command} returned no text`);
    }
    return result;
  }

  /**
   * The page asks this every second for as long as it runs, hidden or shown: one
   * message (the same object each time) and one continuation, so a poll leaves as
   * little garbage as a real round trip to the host can.
   */
  isWindowVisible(): Promise<boolean> {
    return this.handler.postMessage(VISIBILITY_QUERY).then(
      (answer) => answer === true,
      (reason: unknown) => {
        throw HostError.fromRejection(VISIBILITY_QUERY.op, reason);
      },
    );
  }

  async showWindow(): Promise<void> {
    await this.call('window.show');
  }

  async hideWindow(): Promise<void> {
    await this.call('window.hide');
  }

  async focusWindow(): Promise<void> {
    await this.call('window.set_focus');
  }

  async centerWindow(): Promise<void> {
    await this.call('window.center');
  }

  async openUrl(url: string): Promise<void> {
    await this.call('opener.open_url', { url });
  }

  async exit(code: number): Promise<void> {
    await this.call('process.exit', { code });
  }

  async relaunch(): Promise<void> {
    await this.call('process.restart');
  }

  async checkUpdate(): Promise<UpdateCheckResult | null> {
    const result = await this.call('updater.check');
    return result && typeof result === 'object' ? (result as UpdateCheckResult) : null;
  }

  async downloadAndInstallUpdate(
    rid: number | string,
    onProgress?: (event: DownloadEvent) => void,
  ): Promise<void> {
    const off = onProgress
      ? this.hub.on('updater.progress', (p) => onProgress(p as DownloadEvent))
      : undefined;
    try {
      await this.call('updater.download_and_install', { rid });
    } finally {
      off?.();
    }
  }

  on(event: ShellEventName, listener: (payload: unknown) => void): () => void {
    return this.hub.on(event, listener);
  }
}
