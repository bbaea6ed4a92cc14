// What the page knows of the machine it runs on, fed by the host: its time zone, its wakes
// from sleep and its network. The zone is asked for once at start and again each time the page
// is shown; in between the host watches the machine's zone (a desktop's date settings change it
// under the running app) and says when it changed, so nothing is polled while the page is shown
// or hidden. The zone itself lives in ui/clock.ts, where every view reads it. A wake makes the
// clock's views tick at once, asks for the zone again (the machine may have travelled) and tells
// the root store, which reloads old workspace data. The network is read once at start and then
// followed through the host's change events; its return tells the root store, which loads again
// what failed to load.
import { action, makeObservable, observable } from 'mobx';
import {
  deviceTimeZone,
  isKnownTimeZone,
  noteMachineWoke,
  nowMs,
  setMachineTimeZone,
} from '../clock';
import type { Unsubscribe } from '../shell';

/** Asks the host for the machine's IANA zone name. */
export type ZoneSource = () => Promise<string>;

/** Subscribes to the host's zone changes, each with the new zone's name. */
export type ZoneChanges = (listener: (zone: string) => void) => Unsubscribe;

/** Subscribes to the host's wake events. */
export type WakeSource = (listener: () => void) => Unsubscribe;

/** Asks the host whether the machine has a network. */
export type NetworkSource = () => Promise<boolean>;

/** Subscribes to the host's network changes. */
export type NetworkChanges = (listener: (online: boolean) => void) => Unsubscribe;

export interface MachineHooks {
  /** The host's zone changes (none: the zone is only asked for at start, on show and on wake). */
  zoneChanges?: ZoneChanges;
  /** The host's wake events (none: the page never hears of a wake). */
  wakes?: WakeSource;
  /** Runs after each wake, once the clock has moved on. */
  onWake?: () => void;
  /** The machine's network now (none: it counts as online until told otherwise). */
  network?: NetworkSource;
  /** The host's network changes (none: the page never hears of one). */
  networkChanges?: NetworkChanges;
  /** Runs each time the host says the network is back. */
  onOnline?: () => void;
}

export interface MachineStartOptions {
  /** Whether the host's zone is followed (in a plain browser the runtime's zone is the machine's). */
  followZone?: boolean;
}

export class MachineStore {
  private readonly readZone: ZoneSource;
  private readonly doc: Document;
  private readonly hooks: MachineHooks;
  private asking: Promise<void> | null = null;
  /** Counts the host's zone events, so an answer older than one is not taken. */
  private zoneNews = 0;
  /** Counts the host's network events, so a reading older than one is not taken. */
  private networkNews = 0;

  /** Whether the machine has a network, as the host last said; true until told otherwise. */
  online = true;
  /**
   * When the host said the network went away (clock milliseconds); null while online, and when
   * the machine was found offline at start (since when is not known).
   */
  offlineSince: number | null = null;

  constructor(readZone: ZoneSource, doc: Document = document, hooks: MachineHooks = {}) {
    this.readZone = readZone;
    this.doc = doc;
    this.hooks = hooks;
    makeObservable<MachineStore, 'takeNetworkReading'>(this, {
      online: observable,
      offlineSince: observable,
      networkChanged: action,
      takeNetworkReading: action,
    });
  }

  /** The host says the machine gained or lost its network. */
  networkChanged(online: boolean): void {
    this.networkNews += 1;
    if (online === this.online) return;
    this.online = online;
    this.offlineSince = online ? null : nowMs();
    if (online) this.hooks.onOnline?.();
  }

  /** Asks the host once; a failed answer, or one overtaken by a change event, is not taken. */
  async refreshNetwork(): Promise<void> {
    const read = this.hooks.network;
    if (!read) return;
    const news = this.networkNews;
    try {
      const online = await read();
      if (news === this.networkNews) this.takeNetworkReading(online);
    } catch (error) {
      console.error('Reading the machine network failed', error);
    }
  }

  private takeNetworkReading(online: boolean): void {
    if (online === this.online) return;
    this.online = online;
    this.offlineSince = null;
  }

  /** The machine woke from sleep. */
  woke(): void {
    noteMachineWoke();
    void this.refreshZone();
    this.hooks.onWake?.();
  }

  /** The host says the machine's zone changed; an unknown name is ignored. */
  zoneChanged(zone: string): void {
    this.zoneNews += 1;
    this.takeZone(zone);
  }

  private takeZone(zone: string): void {
    if (isKnownTimeZone(zone) && zone !== this.timeZone) setMachineTimeZone(zone);
  }

  /** The zone every view shows times in. */
  get timeZone(): string {
    return deviceTimeZone();
  }

  /**
   * Asks the host once; an unknown or failed answer, or one overtaken by a change event, leaves
   * the zone as it was.
   */
  refreshZone(): Promise<void> {
    if (this.asking) return this.asking;
    const news = this.zoneNews;
    const asking = this.readZone()
      .then((zone) => {
        if (news === this.zoneNews) this.takeZone(zone);
      })
      .catch((error: unknown) => console.error('Reading the machine time zone failed', error))
      .finally(() => {
        this.asking = null;
      });
    this.asking = asking;
    return asking;
  }

  /** Follows the machine's zone, wakes and network until the returned function is called. */
  start({ followZone = true }: MachineStartOptions = {}): () => void {
    const stopWakes = this.hooks.wakes?.(() => this.woke());
    const stopNetwork = this.hooks.networkChanges?.((online) => this.networkChanged(online));
    void this.refreshNetwork();
    if (!followZone) {
      return () => {
        stopWakes?.();
        stopNetwork?.();
      };
    }
    const stopZone = this.hooks.zoneChanges?.((zone) => this.zoneChanged(zone));
    let shown = this.doc.visibilityState !== 'hidden';
    const follow = () => {
      const nowShown = this.doc.visibilityState !== 'hidden';
      if (nowShown && !shown) void this.refreshZone();
      shown = nowShown;
    };
    void this.refreshZone();
    this.doc.addEventListener('visibilitychange', follow);
    return () => {
      this.doc.removeEventListener('visibilitychange', follow);
      stopZone?.();
      stopWakes?.();
      stopNetwork?.();
    };
  }
}
