// What the page knows of the machine it runs on, fed by the host: its time zone and its
// wakes from sleep. While the page is shown the host is asked for the zone every second (a
// desktop's date settings change the zone under the running app); while hidden it is not
// asked, and showing the page asks at once. The zone itself lives in ui/clock.ts, where every
// view reads it. A wake makes the clock's views tick at once, asks for the zone again (the
// machine may have travelled) and tells the root store, which reloads old workspace data.
import { deviceTimeZone, isKnownTimeZone, noteMachineWoke, setMachineTimeZone } from '../clock';
import type { Unsubscribe } from '../shell';

export const ZONE_POLL_MS = 1000;

/** Asks the host for the machine's IANA zone name. */
export type ZoneSource = () => Promise<string>;

/** Subscribes to the host's wake events. */
export type WakeSource = (listener: () => void) => Unsubscribe;

export interface MachineHooks {
  /** The host's wake events (none: the page never hears of a wake). */
  wakes?: WakeSource;
  /** Runs after each wake, once the clock has moved on. */
  onWake?: () => void;
}

export class MachineStore {
  private readonly readZone: ZoneSource;
  private readonly doc: Document;
  private readonly hooks: MachineHooks;
  private asking: Promise<void> | null = null;

  constructor(readZone: ZoneSource, doc: Document = document, hooks: MachineHooks = {}) {
    this.readZone = readZone;
    this.doc = doc;
    this.hooks = hooks;
  }

  /** The machine woke from sleep. */
  woke(): void {
    noteMachineWoke();
    void this.refreshZone();
    this.hooks.onWake?.();
  }

  /** The zone every view shows times in. */
  get timeZone(): string {
    return deviceTimeZone();
  }

  /** Asks the host once; an unknown or failed answer leaves the zone as it was. */
  refreshZone(): Promise<void> {
    if (this.asking) return this.asking;
    const asking = this.readZone()
      .then((zone) => {
        if (isKnownTimeZone(zone) && zone !== this.timeZone) setMachineTimeZone(zone);
      })
      .catch((error: unknown) => console.error('Reading the machine time zone failed', error))
      .finally(() => {
        this.asking = null;
      });
    this.asking = asking;
    return asking;
  }

  /** Follows the machine's zone until the returned function is called. */
  start(): () => void {
    let timer: ReturnType<typeof setInterval> | undefined;
    const follow = () => {
      if (this.doc.visibilityState === 'hidden') {
        clearInterval(timer);
        timer = undefined;
      } else if (timer === undefined) {
        void this.refreshZone();
        timer = setInterval(() => void this.refreshZone(), ZONE_POLL_MS);
      }
    };
    follow();
    this.doc.addEventListener('visibilitychange', follow);
    const stopWakes = this.hooks.wakes?.(() => this.woke());
    return () => {
      clearInterval(timer);
      this.doc.removeEventListener('visibilitychange', follow);
      stopWakes?.();
    };
  }
}
