import { describe, expect, it, vi } from 'vitest';
import { HostError } from '../errors';
import { BridgeShell } from './bridge';
import type { DownloadEvent } from './types';

/** A host message handler that answers from a table of ops. */
function host(answers: Record<string, (args: Record<string, unknown>) => unknown>) {
  const messages: { op: string; args: Record<string, unknown> }[] = [];
  const handler = {
    postMessage: vi.fn(async (message: { op: string; args: Record<string, unknown> }) => {
      messages.push(message);
      const answer = answers[message.op];
      if (!answer) throw new Error(`Operation not permitted: ${message.op}`);
      return answer(message.args);
    }),
  };
  const target = {} as Window;
  const shell = new BridgeShell(handler, target);
  return { shell, messages, target };
}

describe('BridgeShell', () => {
  it('sends each call as one {op, args} message', async () => {
    const { shell, messages } = host({
      'command.invoke': (args) => (args.command === 'get_platform' ? 'linux' : 'studio'),
      'window.is_visible': () => true,
      'opener.open_url': () => null,
      'process.restart': () => null,
    });
    await expect(shell.invoke('get_platform')).resolves.toBe('linux');
    await expect(shell.isWindowVisible()).resolves.toBe(true);
    await shell.openUrl('https://example.test/device-approval');
    await shell.relaunch();
    expect(messages).toEqual([
      { op: 'command.invoke', args: { command: 'get_platform', args: {} } },
      { op: 'window.is_visible', args: {} },
      { op: 'opener.open_url', args: { url: 'https://example.test/device-approval' } },
      { op: 'process.restart', args: {} },
    ]);
  });

  it.each([
    {
      name: "the host's {code, message}",
      reason: new Error('{"code":"bad_release","message":"Could not fetch a valid release JSON"}'),
      code: 'bad_release',
      message: 'Could not fetch a valid release JSON',
    },
    {
      name: 'a code the page does not know',
      reason: new Error('{"code":"exploded","message":"boom"}'),
      code: 'failed',
      message: 'boom',
    },
    { name: 'plain text', reason: 'not json', code: 'failed', message: 'not json' },
    {
      name: 'JSON of another shape',
      reason: new Error('{"a":1}'),
      code: 'failed',
      message: '{"a":1}',
    },
  ])('rejects every call with a HostError: $name', async ({ reason, code, message }) => {
    const handler = { postMessage: vi.fn(async () => Promise.reject(reason)) };
    const shell = new BridgeShell(handler, {} as Window);
    for (const [op, call] of [
      ['window.hide', () => shell.hideWindow()],
      ['window.is_visible', () => shell.isWindowVisible()],
      ['updater.check', () => shell.checkUpdate()],
      ['command.invoke', () => shell.invoke('get_platform')],
    ] as const) {
      const failure = await call().catch((error: unknown) => error);
      expect(failure).toBeInstanceOf(HostError);
      expect(failure).toMatchObject({ op, code, message });
    }
  });

  it('rejects a command whose answer is not text', async () => {
    const { shell } = host({ 'command.invoke': () => 42 });
    await expect(shell.invoke('get_hostname')).rejects.toThrow('get_hostname');
  });

  it('routes host notifications to subscribers until they unsubscribe', () => {
    const { shell, target } = host({});
    const blur = vi.fn();
    const off = shell.on('window.blur', blur);
    target.__quorlanDispatch?.('window.blur', null);
    target.__quorlanDispatch?.('window.focus', null);
    off();
    target.__quorlanDispatch?.('window.blur', null);
    expect(blur).toHaveBeenCalledTimes(1);
  });

  it('delivers download progress only while the download runs', async () => {
    let dispatch!: (name: string, payload?: unknown) => void;
    const { shell, target } = host({
      'updater.download_and_install': () => {
        dispatch('updater.progress', { event: 'Started', contentLength: 10 });
        dispatch('updater.progress', { event: 'Progress', chunkLength: 10 });
        dispatch('updater.progress', { event: 'Finished' });
        return null;
      },
    });
    dispatch = target.__quorlanDispatch!;
    const seen: DownloadEvent[] = [];
    await shell.downloadAndInstallUpdate(3, (e) => seen.push(e));
    dispatch('updater.progress', { event: 'Finished' });
    expect(seen.map((e) => e.event)).toEqual(['Started', 'Progress', 'Finished']);
  });
});
