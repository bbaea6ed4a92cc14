import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, setShell } from '../shell';
import { checkForUpdates, describeUpdateError, installUpdate, setupAutoUpdate } from './updater';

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

describe('describeUpdateError', () => {
  it.each([
    {
      name: 'signature wins over json and 404',
      failure: new Error('SIGNATURE json 404'),
      hint: /signature may be missing/,
    },
    { name: 'json', failure: new Error('Invalid JSON body'), hint: /release JSON/ },
    {
      name: 'release',
      failure: new Error('Could not fetch a valid release'),
      hint: /release JSON/,
    },
    {
      name: 'not found',
      failure: new Error('Download failed: 404 Not Found'),
      hint: /not publicly reachable/,
    },
    { name: 'anything else', failure: new Error('disk full'), hint: undefined },
  ])('hints for $name', ({ failure, hint }) => {
    const described = describeUpdateError(failure);
    expect(described.message).toBe(failure.message);
    expect(described.detail).toBe(failure.stack);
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
