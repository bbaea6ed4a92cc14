import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setNow } from '../clock';
import { FakeShell, setShell } from '../shell';
import {
  DEVICE_ID_KEY,
  deviceIdCandidate,
  getDeviceId,
  getDeviceName,
  getDeviceType,
} from './device';

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  shell.platform = 'macos';
  shell.hostname = 'Studio Mac.2';
  setShell(shell);
});

afterEach(() => {
  setShell(null);
  resetClock();
});

describe('device identifier', () => {
  it.each([
    ['macos', 'Studio Mac.2', 'macos-Studio-Mac-2'],
    ['linux', 'büro_pc', 'linux-b-ro-pc'],
    ['linux', 'host😀', 'linux-host-'],
    ['linux', 'a-b-9', 'linux-a-b-9'],
  ])('sanitises %s + %s to %s, one "-" per character', (platform, host, expected) => {
    expect(deviceIdCandidate(platform, host)).toBe(expected);
  });

  it('stores the first candidate and returns it later even when the host name changes', async () => {
    await expect(getDeviceId()).resolves.toBe('macos-Studio-Mac-2');
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe('macos-Studio-Mac-2');
    shell.hostname = 'renamed';
    await expect(getDeviceId()).resolves.toBe('macos-Studio-Mac-2');
    // Both commands are still asked every time.
    expect(shell.calls.filter((c) => c.op === 'command.invoke')).toHaveLength(4);
  });

  it('replaces a stored identifier with a time-based one when a command fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    localStorage.setItem(DEVICE_ID_KEY, 'macos-old');
    setNow(1767225600123);
    shell.failures['command.invoke'] = new Error('bridge down');
    await expect(getDeviceId()).resolves.toBe('device-1767225600123');
    expect(localStorage.getItem(DEVICE_ID_KEY)).toBe('device-1767225600123');
    expect(errors).toHaveBeenCalledWith('Failed to get device ID:', expect.any(Error));
  });
});

describe('device name and type', () => {
  it('reads "host (platform)" and the platform', async () => {
    await expect(getDeviceName()).resolves.toBe('Studio Mac.2 (macos)');
    await expect(getDeviceType()).resolves.toBe('macos');
  });

  it('falls back when the native commands fail', async () => {
    shell.failures['command.invoke'] = 'Unknown command';
    await expect(getDeviceName()).resolves.toBe('Unknown Device');
    await expect(getDeviceType()).resolves.toBe('unknown');
  });
});
