// The machine store asks the host for the zone at start and on each show, and otherwise follows
// the host's zone events: no timer asks while the page is shown or hidden.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { clockWakes, deviceTimeZone, resetClock, setMachineTimeZone, setNow } from '../clock';
import { MachineStore } from './MachineStore';

/** Long enough for any polling timer to have fired many times. */
const A_MINUTE_MS = 60_000;

let visibility: DocumentVisibilityState;

beforeEach(() => {
  vi.useFakeTimers();
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
  setMachineTimeZone('Europe/London');
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetClock();
});

function setVisibility(next: DocumentVisibilityState) {
  visibility = next;
  document.dispatchEvent(new Event('visibilitychange'));
}

describe('the machine zone', () => {
  it.each([
    { name: 'a zone name is taken', answer: 'America/New_York', zone: 'America/New_York' },
    { name: 'an unknown name is ignored', answer: 'Mars/Olympus', zone: 'Europe/London' },
    { name: 'an empty answer is ignored', answer: '', zone: 'Europe/London' },
  ])('$name', async ({ answer, zone }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    await new MachineStore(async () => answer).refreshZone();
    expect(deviceTimeZone()).toBe(zone);
  });

  it('a failed question keeps the zone and is logged', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await new MachineStore(() => Promise.reject(new Error('no host'))).refreshZone();
    expect(deviceTimeZone()).toBe('Europe/London');
    expect(errors).toHaveBeenCalledWith('Reading the machine time zone failed', expect.any(Error));
  });

  /** A started store on a scripted host zone; `say` delivers a machine.timezone event. */
  function onHostZone(initial: string) {
    let hostZone = initial;
    let listener: ((zone: string) => void) | null = null;
    const readZone = vi.fn(async () => hostZone);
    const store = new MachineStore(readZone, document, {
      zoneChanges: (next) => {
        listener = next;
        return () => {
          listener = null;
        };
      },
    });
    const stop = store.start();
    const setHostZone = (zone: string) => {
      hostZone = zone;
    };
    const say = (zone: string) => listener?.(zone);
    return { store, readZone, stop, setHostZone, say };
  }

  it.each([
    {
      name: 'an event with a new zone sets it',
      event: 'America/New_York',
      zone: 'America/New_York',
    },
    { name: 'an event with the same zone keeps it', event: 'Europe/London', zone: 'Europe/London' },
    { name: 'an unknown zone name is ignored', event: 'Mars/Olympus', zone: 'Europe/London' },
    { name: 'an empty zone name is ignored', event: '', zone: 'Europe/London' },
  ])('$name', async ({ event, zone }) => {
    const { say, stop } = onHostZone('Europe/London');
    await vi.advanceTimersByTimeAsync(0);
    say(event);
    expect(deviceTimeZone()).toBe(zone);
    stop();
  });

  it('is asked once at start, and no timer asks again while shown or hidden', async () => {
    const { readZone, stop, setHostZone } = onHostZone('Europe/London');
    await vi.advanceTimersByTimeAsync(0);
    expect(readZone).toHaveBeenCalledTimes(1);
    setHostZone('America/New_York');
    await vi.advanceTimersByTimeAsync(A_MINUTE_MS);
    expect(readZone).toHaveBeenCalledTimes(1);
    expect(deviceTimeZone()).toBe('Europe/London');
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(A_MINUTE_MS);
    expect(readZone).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    stop();
  });

  it('hidden then shown asks once, and takes the answer', async () => {
    const { readZone, stop, setHostZone } = onHostZone('Europe/London');
    await vi.advanceTimersByTimeAsync(0);
    setVisibility('hidden');
    setHostZone('Asia/Tokyo');
    setVisibility('hidden');
    await vi.advanceTimersByTimeAsync(0);
    expect(readZone).toHaveBeenCalledTimes(1);

    setVisibility('visible');
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(0);
    expect(readZone).toHaveBeenCalledTimes(2);
    expect(deviceTimeZone()).toBe('Asia/Tokyo');

    stop();
    setVisibility('hidden');
    setVisibility('visible');
    await vi.advanceTimersByTimeAsync(0);
    expect(readZone).toHaveBeenCalledTimes(2);
  });

  it('takes an event over an answer that was under way when it came', async () => {
    let answer: (zone: string) => void = () => {};
    let listener: ((zone: string) => void) | null = null;
    const store = new MachineStore(
      () => new Promise<string>((resolve) => (answer = resolve)),
      document,
      {
        zoneChanges: (next) => {
          listener = next;
          return () => {};
        },
      },
    );
    store.start();
    listener!('Asia/Tokyo');
    answer('Europe/London');
    await vi.advanceTimersByTimeAsync(0);
    expect(deviceTimeZone()).toBe('Asia/Tokyo');
  });

  it('hears no events once stopped', async () => {
    const { say, stop } = onHostZone('Europe/London');
    await vi.advanceTimersByTimeAsync(0);
    stop();
    say('Asia/Tokyo');
    expect(deviceTimeZone()).toBe('Europe/London');
  });

  it('asks one question at a time', async () => {
    let answer: (zone: string) => void = () => {};
    const readZone = vi.fn(() => new Promise<string>((resolve) => (answer = resolve)));
    const store = new MachineStore(readZone);
    const first = store.refreshZone();
    const second = store.refreshZone();
    expect(readZone).toHaveBeenCalledTimes(1);
    answer('Asia/Tokyo');
    await Promise.all([first, second]);
    expect(deviceTimeZone()).toBe('Asia/Tokyo');
  });
});

describe('a wake from sleep', () => {
  it('moves the clock on, asks for the zone and tells the root store, while started', async () => {
    let wake: (() => void) | null = null;
    const unsubscribe = vi.fn();
    const onWake = vi.fn();
    const readZone = vi.fn(async () => 'Asia/Tokyo');
    const store = new MachineStore(readZone, document, {
      wakes: (listener) => {
        wake = listener;
        return unsubscribe;
      },
      onWake,
    });
    const stop = store.start();
    await vi.advanceTimersByTimeAsync(0);
    readZone.mockClear();
    const wakesBefore = clockWakes();

    wake!();
    await vi.advanceTimersByTimeAsync(0);
    expect(clockWakes()).toBe(wakesBefore + 1);
    expect(onWake).toHaveBeenCalledTimes(1);
    expect(readZone).toHaveBeenCalledTimes(1);
    expect(deviceTimeZone()).toBe('Asia/Tokyo');

    stop();
    expect(unsubscribe).toHaveBeenCalledTimes(1);
  });
});

describe('the network', () => {
  /** A store on a scripted host network; `say` delivers a change event while subscribed. */
  function onNetwork(read: () => Promise<boolean>) {
    let listener: ((online: boolean) => void) | null = null;
    const onOnline = vi.fn();
    const store = new MachineStore(async () => 'Europe/London', document, {
      network: read,
      networkChanges: (next) => {
        listener = next;
        return () => {
          listener = null;
        };
      },
      onOnline,
    });
    const say = (online: boolean) => listener?.(online);
    return { store, onOnline, say };
  }

  it.each([
    { name: 'online at start', answer: true, online: true },
    { name: 'offline at start, since an unknown time', answer: false, online: false },
  ])('is read at start: $name', async ({ answer, online }) => {
    const { store, onOnline } = onNetwork(async () => answer);
    const stop = store.start({ followZone: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.online).toBe(online);
    expect(store.offlineSince).toBeNull();
    expect(onOnline).not.toHaveBeenCalled();
    stop();
  });

  it('counts as online when the host cannot be asked, and says why', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { store } = onNetwork(() => Promise.reject(new Error('no host')));
    store.start({ followZone: false });
    await vi.advanceTimersByTimeAsync(0);
    expect(store.online).toBe(true);
    expect(errors).toHaveBeenCalledWith('Reading the machine network failed', expect.any(Error));
  });

  it('takes a change event over a reading that was under way when it came', async () => {
    let answer: (online: boolean) => void = () => {};
    const { store, say } = onNetwork(() => new Promise((resolve) => (answer = resolve)));
    store.start({ followZone: false });
    say(false);
    answer(true);
    await vi.advanceTimersByTimeAsync(0);
    expect(store.online).toBe(false);
  });

  it('notes when the network went away, and tells of its return once', async () => {
    const { store, onOnline, say } = onNetwork(async () => true);
    const stop = store.start({ followZone: false });
    await vi.advanceTimersByTimeAsync(0);
    setNow(Date.UTC(2026, 11, 17, 14, 5));
    say(false);
    say(false);
    expect(store.online).toBe(false);
    expect(store.offlineSince).toBe(Date.UTC(2026, 11, 17, 14, 5));
    say(true);
    say(true);
    expect(store.online).toBe(true);
    expect(store.offlineSince).toBeNull();
    expect(onOnline).toHaveBeenCalledTimes(1);

    stop();
    say(false);
    expect(store.online).toBe(true);
  });

  it('is followed without the zone, which is then never asked for', async () => {
    const readZone = vi.fn(async () => 'Asia/Tokyo');
    const store = new MachineStore(readZone, document, { network: async () => false });
    const stop = store.start({ followZone: false });
    await vi.advanceTimersByTimeAsync(A_MINUTE_MS);
    expect(store.online).toBe(false);
    expect(readZone).not.toHaveBeenCalled();
    stop();
  });
});
