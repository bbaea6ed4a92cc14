// The one place the page reads the wall clock, the device's time zone and its
// locale. Tests replace them with the setters below; everything else calls the
// getters so a test can pin "now" without touching global Date.

type NowSource = () => number;

let nowSource: NowSource | null = null;
let zoneOverride: string | null = null;
let localeOverride: string | null = null;

/** Current time in milliseconds since 1970-01-01 UTC. */
export function nowMs(): number {
  return nowSource ? nowSource() : Date.now();
}

/** Current time as a Date. */
export function now(): Date {
  return new Date(nowMs());
}

/** The device's IANA time zone, "UTC" when the runtime does not know it. */
export function deviceTimeZone(): string {
  if (zoneOverride) return zoneOverride;
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

/** The device's locale tag (for example "en-GB"). */
export function deviceLocale(): string {
  if (localeOverride) return localeOverride;
  try {
    return Intl.DateTimeFormat().resolvedOptions().locale || 'en-US';
  } catch {
    return 'en-US';
  }
}

/** Pins the clock: a fixed instant, a function, or null for the real clock. */
export function setNow(value: Date | number | NowSource | null): void {
  if (value === null) nowSource = null;
  else if (typeof value === 'function') nowSource = value;
  else {
    const ms = typeof value === 'number' ? value : value.getTime();
    nowSource = () => ms;
  }
}

export function setDeviceTimeZone(zone: string | null): void {
  zoneOverride = zone;
}

export function setDeviceLocale(locale: string | null): void {
  localeOverride = locale;
}

/** Restores the real clock, zone and locale. */
export function resetClock(): void {
  nowSource = null;
  zoneOverride = null;
  localeOverride = null;
}
