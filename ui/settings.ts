// Build-time settings of the page. The values are fixed when Vite builds the
// page (see build-settings.ts); there is no run-time configuration.

function trimSlash(value: string): string {
  return value.replace(/\/+$/, '');
}

function minutesSetting(value: string | undefined, fallback: number): number {
  const n = Number(value);
  return value !== undefined && value.trim() !== '' && Number.isInteger(n) && n >= 0 ? n : fallback;
}

const raw = __QUORLAN_SETTINGS__;

export const settings = {
  /** Service API origin, no trailing slash. */
  apiOrigin: trimSlash(raw.QUORLAN_API_ORIGIN),
  /** Public website origin, no trailing slash. */
  websiteOrigin: trimSlash(raw.QUORLAN_WEBSITE_ORIGIN),
  updatePath: raw.QUORLAN_UPDATE_PATH,
  updatePubkey: raw.QUORLAN_UPDATE_PUBKEY,
  sentryDsn: raw.QUORLAN_SENTRY_DSN,
  flagsBase: trimSlash(raw.QUORLAN_FLAGS_BASE),
  /** Shared working time shorter than this (minutes) is skipped by the shared-hour search. */
  minSharedMinutes: minutesSetting(raw.QUORLAN_MIN_SHARED_MINUTES, 30),
} as const;

export type Settings = typeof settings;
