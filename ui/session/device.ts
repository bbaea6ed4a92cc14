// The computer's identity as the login screen gathers it.
import { nowMs } from '../clock';
import { invokeCommand } from '../shell';

export const DEVICE_ID_KEY = 'device_id';

export interface DeviceInfo {
  device_id: string;
  device_name: string;
  device_type: string;
}

async function platformAndHost(): Promise<[string, string]> {
  const platform = await invokeCommand('get_platform');
  const hostname = await invokeCommand('get_hostname');
  return [platform, hostname];
}

/** platform + "-" + host name, every character outside [A-Za-z0-9-] replaced by "-". */
export function deviceIdCandidate(platform: string, hostname: string): string {
  return `${platform}-${hostname}`.replace(/[^A-Za-z0-9-]/gu, '-');
}

/**
 * The stored identifier, or a new one from the platform and host name. When
 * the native commands fail, a time-based identifier replaces the stored one.
 */
export async function getDeviceId(): Promise<string> {
  try {
    const [platform, hostname] = await platformAndHost();
    const candidate = deviceIdCandidate(platform, hostname);
    const stored = localStorage.getItem(DEVICE_ID_KEY);
    if (stored) return stored;
    localStorage.setItem(DEVICE_ID_KEY, candidate);
    return candidate;
  } catch (error) {
    console.error('Failed to get device ID:', error);
    const fallback = `device-${nowMs()}`;
    try {
      localStorage.setItem(DEVICE_ID_KEY, fallback);
    } catch {
      // The identifier still serves this session when it cannot be stored.
    }
    return fallback;
  }
}

/** "host (platform)", or "Unknown Device" when a native command fails. */
export async function getDeviceName(): Promise<string> {
  try {
    const [platform, hostname] = await platformAndHost();
    return `${hostname} (${platform})`;
  } catch {
    return 'Unknown Device';
  }
}

/** The platform name, or "unknown" when the native command fails. */
export async function getDeviceType(): Promise<string> {
  try {
    return await invokeCommand('get_platform');
  } catch {
    return 'unknown';
  }
}
