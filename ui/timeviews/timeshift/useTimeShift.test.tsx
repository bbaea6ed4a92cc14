import { act, renderHook } from '@testing-library/react';
import { Temporal } from 'temporal-polyfill';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { noteMachineWoke, resetClock, setDeviceTimeZone, setMachineTimeZone } from '../../clock';
import { formatTime24 } from '../formats';
import { LIVE_TICK_MS, useTimeShift } from './useTimeShift';

const ZONE = 'America/New_York';

function at(text: string): number {
  return Temporal.ZonedDateTime.from(`${text}[${ZONE}]`).epochMilliseconds;
}

function wallClock(value: Temporal.ZonedDateTime): string {
  return value.toPlainDateTime().toString();
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  setDeviceTimeZone(ZONE);
});

afterEach(() => resetClock());

describe('the time shift', () => {
  it('follows the machine zone: a live view shows the new zone at once', () => {
    setDeviceTimeZone(null);
    setMachineTimeZone('Europe/London');
    vi.setSystemTime(at('2025-03-12T01:18:00'));
    const { result } = renderHook(() => useTimeShift());
    expect(result.current.selectedTimezone).toBe('Europe/London');
    expect(formatTime24(result.current.effectiveDateTime)).toBe('05:18');
    act(() => setMachineTimeZone(ZONE));
    expect(result.current.selectedTimezone).toBe(ZONE);
    expect(formatTime24(result.current.effectiveDateTime)).toBe('01:18');
  });

  it('a picked time is kept and read in the new machine zone', () => {
    setDeviceTimeZone(null);
    setMachineTimeZone('Europe/London');
    vi.setSystemTime(at('2025-03-12T01:18:00'));
    const { result } = renderHook(() => useTimeShift());
    act(() => result.current.setSelectedTime(9.5));
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-12T09:30:00');
    act(() => setMachineTimeZone(ZONE));
    expect(result.current.selectedTime).toBe(9.5);
    expect(result.current.effectiveDateTime.timeZoneId).toBe(ZONE);
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-12T09:30:00');
  });

  it('live, the effective moment follows the clock on each ten-second tick and not in between', async () => {
    vi.setSystemTime(at('2025-03-12T14:07:55'));
    const { result } = renderHook(() => useTimeShift());
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-12T14:07:55');
    await advance(LIVE_TICK_MS - 1);
    expect(formatTime24(result.current.effectiveDateTime)).toBe('14:07');
    await advance(1);
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-12T14:08:05');
  });

  it('a wake from sleep ticks at once to the clock after the night, into the new day', () => {
    vi.setSystemTime(at('2025-03-12T22:40:00'));
    const { result } = renderHook(() => useTimeShift());
    // Asleep: the clock jumps while no timer runs.
    vi.setSystemTime(at('2025-03-13T07:05:00'));
    act(() => noteMachineWoke());
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-13T07:05:00');
    expect(Temporal.ZonedDateTime.from(result.current.selectedDate.toString()).day).toBe(13);
  });

  it.each([
    // selected time, effective wall clock on a date three days ahead
    [9.75, '2025-03-15T09:45:00'],
    [0, '2025-03-15T00:00:00'],
    [24, '2025-03-16T00:00:00'],
  ])(
    'shifted to %d hours on a picked date shows %s; reset returns to the clock on that date',
    async (hours, expected) => {
      vi.setSystemTime(at('2025-03-12T14:07:33'));
      const { result } = renderHook(() => useTimeShift());
      act(() =>
        result.current.setSelectedDate(Temporal.ZonedDateTime.from(`2025-03-15T14:07:33[${ZONE}]`)),
      );
      act(() => result.current.setSelectedTime(hours));
      expect(wallClock(result.current.effectiveDateTime)).toBe(expected);
      // Shifted, nothing moves with the clock.
      await advance(5 * LIVE_TICK_MS);
      expect(wallClock(result.current.effectiveDateTime)).toBe(expected);

      act(() => result.current.setSelectedTime(null));
      expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-15T14:08:23');
    },
  );

  it('on the day the clocks skip an hour, 2.5 gives 03:30 and 12 gives noon in the summer offset', () => {
    vi.setSystemTime(at('2025-03-09T00:30:00'));
    const { result } = renderHook(() => useTimeShift());
    act(() => result.current.setSelectedTime(2.5));
    expect(result.current.effectiveDateTime.toString()).toBe(
      '2025-03-09T03:30:00-04:00[America/New_York]',
    );
    act(() => result.current.setSelectedTime(12));
    expect(result.current.effectiveDateTime.toString()).toBe(
      '2025-03-09T12:00:00-04:00[America/New_York]',
    );
  });

  it('a live view left on today moves into the new day within ten seconds of midnight', async () => {
    vi.setSystemTime(at('2025-03-12T23:59:55'));
    const { result } = renderHook(() => useTimeShift());
    await advance(LIVE_TICK_MS);
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-13T00:00:05');
    expect(Temporal.ZonedDateTime.from(result.current.selectedDate.toString()).day).toBe(13);
  });

  it('a picked date stays over midnight, and a shifted view does not move at all', async () => {
    vi.setSystemTime(at('2025-03-12T23:59:55'));
    const picked = renderHook(() => useTimeShift());
    act(() =>
      picked.result.current.setSelectedDate(
        Temporal.ZonedDateTime.from(`2025-03-20T23:59:55[${ZONE}]`),
      ),
    );
    const shifted = renderHook(() => useTimeShift());
    act(() => shifted.result.current.setSelectedTime(23.75));
    await advance(3 * LIVE_TICK_MS);
    expect(wallClock(picked.result.current.effectiveDateTime)).toBe('2025-03-20T00:00:25');
    expect(wallClock(shifted.result.current.effectiveDateTime)).toBe('2025-03-12T23:45:00');
  });

  it('stops its timer when unmounted', () => {
    vi.setSystemTime(at('2025-03-12T14:07:33'));
    const { unmount } = renderHook(() => useTimeShift());
    expect(vi.getTimerCount()).toBe(1);
    unmount();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe('while the page is hidden', () => {
  function setHidden(hidden: boolean) {
    Object.defineProperty(document, 'visibilityState', {
      configurable: true,
      get: () => (hidden ? 'hidden' : 'visible'),
    });
    act(() => {
      document.dispatchEvent(new Event('visibilitychange'));
    });
  }

  afterEach(() => {
    delete (document as { visibilityState?: unknown }).visibilityState;
  });

  it('the tick renders nothing, and on show the moment is the clock at once', async () => {
    vi.setSystemTime(at('2025-03-12T14:07:33'));
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useTimeShift();
    });
    setHidden(true);
    const before = renders;
    expect(vi.getTimerCount()).toBe(0); // nothing wakes a hidden page
    await advance(LIVE_TICK_MS * 6);
    expect(renders).toBe(before);

    setHidden(false);
    expect(result.current.effectiveDateTime.epochMilliseconds).toBe(Date.now());
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-12T14:08:33');
    await advance(LIVE_TICK_MS);
    expect(wallClock(result.current.effectiveDateTime)).toBe('2025-03-12T14:08:43');
  });

  it('a repeated hour shows the clock in both passes', async () => {
    // 01:30 in New York happens twice on 2 November 2025.
    const firstPass = Temporal.Instant.from('2025-11-02T05:30:00Z').epochMilliseconds;
    vi.setSystemTime(firstPass);
    const { result } = renderHook(() => useTimeShift());
    await advance(60 * 60 * 1000);
    expect(result.current.effectiveDateTime.epochMilliseconds).toBe(firstPass + 60 * 60 * 1000);
    expect(result.current.effectiveDateTime.offset).toBe('-05:00');
  });
});
