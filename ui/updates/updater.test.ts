import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, setShell } from '../shell';
import { HostError, type HostErrorCode } from '../errors';
import {
  AUTO_UPDATE_DELAY_MS,
  AutoUpdateChecks,
  checkForUpdates,
  describeUpdateError,
  installUpdate,
  setupAutoUpdate,
} from './updater';

const UPDATE = {
  available: true,
  version: '0.2.0',
  currentVersion: '0.1.0',
  date: '2026-12-01T00:00:00Z',
  body: 'Notes',
  rawJson: { version: 'v0.2.0' },
  rid: 4,
};

let shell: FakeShell;
let log: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  shell = new FakeShell();
  setShell(shell);
  log = vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => setShell(null));

describe('update operations', () => {
  it('logs the outcome of a check', async () => {
    await expect(checkForUpdates()).resolves.toBeNull();
    shell.update = UPDATE;
    await expect(checkForUpdates()).resolves.toEqual(UPDATE);
    expect(log.mock.calls).toEqual([
      ['🔍 Checking for updates...'],
      ['✅ App is up to date'],
      ['🔍 Checking for updates...'],
      [
        '✨ Update available:',
        { version: '0.2.0', currentVersion: '0.1.0', date: UPDATE.date, body: 'Notes' },
      ],
    ]);
  });

  it('installs by handle and restarts, or stops at the failure', async () => {
    await installUpdate(UPDATE);
    expect(shell.calls.map((c) => c.op)).toEqual([
      'updater.download_and_install',
      'process.restart',
    ]);
    expect(shell.calls[0].args).toEqual({ rid: 4 });

    shell.failures['updater.download_and_install'] = 'The signature verification failed';
    await expect(installUpdate(UPDATE)).rejects.toBe('The signature verification failed');
    expect(shell.relaunched).toBe(1);
  });

  it('runs one automatic check per call, 5 seconds later, logging failures at debug level', async () => {
    vi.useFakeTimers();
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    shell.failures['updater.check'] = 'Could not fetch a valid release JSON from the remote';
    setupAutoUpdate();
    setupAutoUpdate();
    await vi.advanceTimersByTimeAsync(4999);
    expect(shell.calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.calls.filter((c) => c.op === 'updater.check')).toHaveLength(2);
    expect(debug).toHaveBeenCalledWith(
      'Auto-update check failed:',
      'Could not fetch a valid release JSON from the remote',
    );
    expect(log).toHaveBeenCalledWith('Checking for updates');
  });
});

describe('AutoUpdateChecks', () => {
  it('holds only the checks that have not started, however many token records a session has', async () => {
    vi.useFakeTimers();
    const checks = new AutoUpdateChecks();
    for (let refresh = 0; refresh < 50; refresh++) {
      checks.schedule();
      expect(checks.pending).toBe(1);
      await vi.advanceTimersByTimeAsync(AUTO_UPDATE_DELAY_MS);
      expect(checks.pending).toBe(0);
    }
    expect(shell.calls.filter((c) => c.op === 'updater.check')).toHaveLength(50);
  });

  it('cancels every waiting check at once', async () => {
    vi.useFakeTimers();
    const checks = new AutoUpdateChecks();
    checks.schedule();
    checks.schedule();
    checks.cancelAll();
    expect(checks.pending).toBe(0);
    await vi.advanceTimersByTimeAsync(AUTO_UPDATE_DELAY_MS);
    expect(shell.calls).toHaveLength(0);
  });
});

describe('describeUpdateError', () => {
  const check = (code: HostErrorCode, message: string) =>
    new HostError('updater.check', code, message);
  const install = (code: HostErrorCode, message: string) =>
    new HostError('updater.download_and_install', code, message);

  it.each([
    {
      name: 'a bad signature',
      failure: install('bad_signature', 'The signature was created with a different key'),
      hint: /signature may be missing/,
    },
    {
      name: 'a release answer the updater cannot read',
      failure: check('bad_release', 'Could not fetch a valid release JSON from the remote'),
      hint: /release JSON/,
    },
    {
      name: 'an installer that is not there',
      failure: install('not_found', 'Download request failed with status: 404 Not Found'),
      hint: /not publicly reachable/,
    },
    // Hints follow the code, not the words of the message.
    {
      name: 'a network failure that mentions a signature',
      failure: check('network', 'error sending request for url (https://x/signature.json)'),
      hint: undefined,
    },
    { name: 'an unavailable check', failure: check('not_found', 'not there'), hint: undefined },
    {
      name: 'a page-side error',
      failure: new Error('release JSON signature 404'),
      hint: undefined,
    },
  ])('shows the real reason of $name', ({ failure, hint }) => {
    const described = describeUpdateError(failure);
    expect(described.message).toBe(failure.message);
    if (failure instanceof HostError) {
      expect(described.detail).toBe(`${failure.op} failed (${failure.code})`);
    } else {
      expect(described.detail).toBe(failure.stack);
    }
    if (hint) expect(described.hint).toMatch(hint);
    else expect(described).not.toHaveProperty('hint');
  });

  it('treats a bare text value as an unknown error with the text as JSON detail', () => {
    expect(describeUpdateError('the platform `darwin-x86_64` was not found')).toEqual({
      message: 'Unknown updater error',
      detail: '"the platform `darwin-x86_64` was not found"',
    });
  });
});
