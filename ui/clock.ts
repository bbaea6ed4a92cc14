// The one place the page reads the wall clock, the device's time zone and its
// locale. Tests replace them with the setters below; everything else calls the
// getters so a test can pin "now" without touching global Date.

import { observable, runInAction } from 'mobx';

type NowSource = () => number;

/** The machine's zone as the host reports it; observable, so views follow a change. */
const machineZone = observable.box<string | null>(null);
/** Counts the machine's wakes from sleep; observable, so views read the clock again at once. */
const wakes = observable.box(0);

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

/**
 * The device's IANA time zone: the machine's as the host reports it, else the runtime's
 * (a browser's Intl), "UTC" when neither is known.
 */
export function deviceTimeZone(): string {
  if (zoneOverride) return zoneOverride;
  const machine = machineZone.get();
  if (machine) return machine;
  try {
    return Intl.DateTimeFormat().resolvedOptions().timeZone || 'UTC';
  } catch {
    return 'UTC';
  }
}

// The runtime's locale, read again only when the browser's language changes. The views ask on
// every render (the time-zone list renders each tick), and each reading builds a formatter,
// which holds the engine's locale data in memory the script's collector does not see.
let runtimeLocale: { language: string | undefined; locale: string } | null = null;

/** The device's locale tag (for example "en-GB"). */
export function deviceLocale(): string {
  if (localeOverride) return localeOverride;
  const language = globalThis.navigator?.language;
  if (runtimeLocale?.language === language) return runtimeLocale.locale;
  let locale: string;
  try {
    locale = Intl.DateTimeFormat().resolvedOptions().locale || 'en-US';
  } catch {
    locale = 'en-US';
  }
  runtimeLocale = { language, locale };
  return locale;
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

// Answers of isKnownTimeZone. Building a formatter loads the zone's rules into memory the
// script's collector does not see; every answer and event of the host's zone is checked.
const knownZones = new Map<string, boolean>();
const KNOWN_ZONES_KEPT = 64;

/** Whether the runtime knows `zone` as an IANA zone name. */
export function isKnownTimeZone(zone: string): boolean {
  const known = knownZones.get(zone);
  if (known !== undefined) return known;
  let answer: boolean;
  try {
    new Intl.DateTimeFormat('en-US', { timeZone: zone });
    answer = zone !== '';
  } catch {
    answer = false;
  }
  if (knownZones.size >= KNOWN_ZONES_KEPT) knownZones.clear();
  knownZones.set(zone, answer);
  return answer;
}

/** How often the machine woke from sleep; views showing "now" observe it. */
export function clockWakes(): number {
  return wakes.get();
}

/** The machine woke: its clock jumped, so views showing "now" read it again. */
export function noteMachineWoke(): void {
  runInAction(() => wakes.set(wakes.get() + 1));
}

/** The machine's zone from the host; none returns to the runtime's. */
export function setMachineTimeZone(zone: string | null): void {
  runInAction(() => machineZone.set(zone));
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
  setMachineTimeZone(null);
}
