/**
 * The time-shift state of the signed-in view: the viewer's zone (following the machine's), the selected
 * date, the selected time and the ten-second live tick, and the effective moment they make.
 */
import { reaction } from 'mobx';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { flushSync } from 'react-dom';
import type { Temporal } from 'temporal-polyfill';
import { clockWakes, deviceTimeZone, now } from '../../clock';
import { composeEffectiveMoment, dayRollOver } from './moment';
import { type Moment, dateKeyIn, toZonedDateTime } from '../zones';

export const LIVE_TICK_MS = 10_000;

export interface TimeShift {
  /** The viewer's zone: the device's zone, following its changes. */
  selectedTimezone: string;
  selectedDate: Moment;
  /** Hours 0–24 in quarter steps, or null while live. */
  selectedTime: number | null;
  /** The moment every row shows. */
  effectiveDateTime: Temporal.ZonedDateTime;
  setSelectedDate: (date: Moment) => void;
  setSelectedTime: (hours: number | null) => void;
  /** Shifts the view to this instant: its date and time of day on the viewer's clock. */
  setSelectedMoment: (moment: Moment) => void;
}

function zonedNow(zone: string): Temporal.ZonedDateTime {
  return toZonedDateTime(now(), zone) ?? toZonedDateTime(now(), 'UTC')!;
}

export function useTimeShift(): TimeShift {
  const [selectedTimezone, setSelectedTimezone] = useState(() => deviceTimeZone());
  const [selectedDate, setSelectedDateState] = useState<Moment>(() => zonedNow(selectedTimezone));

  // The machine's zone changed (travel, the desktop's date settings): every view follows, and
  // a live view shows the new zone's now.
  useEffect(
    () =>
      reaction(
        () => deviceTimeZone(),
        (zone) => {
          setSelectedTimezone(zone);
          setSelectedDateState((date) => toZonedDateTime(date, zone) ?? zonedNow(zone));
        },
      ),
    [],
  );
  const [selectedTime, setSelectedTimeState] = useState<number | null>(null);
  // Set by setSelectedMoment: which pass of a repeated hour the selected time means.
  const [preferredOffset, setPreferredOffset] = useState<number | null>(null);
  const [tick, setTick] = useState(0);

  const selectedDateRef = useRef(selectedDate);
  selectedDateRef.current = selectedDate;

  const live = selectedTime === null;

  // While live: advance the tick every ten seconds and carry a view left on today into the
  // new day. A hidden page has no timer at all; showing it ticks at once and starts the timer
  // again. Restarted whenever the selected date changes.
  useEffect(() => {
    if (!live) return;
    let previousDateKey = dateKeyIn(now(), selectedTimezone) ?? '';
    let timer: ReturnType<typeof setInterval> | undefined;
    const tickNow = () => {
      const current = now();
      setTick((n) => n + 1);
      const rolled = dayRollOver({
        viewerZone: selectedTimezone,
        selectedDate: selectedDateRef.current,
        previousDateKey,
        now: current,
      });
      previousDateKey = dateKeyIn(current, selectedTimezone) ?? previousDateKey;
      if (rolled) setSelectedDateState(rolled);
    };
    const follow = () => {
      if (document.visibilityState === 'hidden') {
        clearInterval(timer);
        timer = undefined;
      } else if (timer === undefined) {
        timer = setInterval(tickNow, LIVE_TICK_MS);
      }
    };
    const onVisibilityChange = () => {
      // Shown again: the current time is rendered before the engine paints the page, so the
      // popover never opens on the time it was hidden at.
      if (document.visibilityState !== 'hidden' && timer === undefined) flushSync(tickNow);
      follow();
    };
    follow();
    document.addEventListener('visibilitychange', onVisibilityChange);
    // Waking from sleep: the time shown is hours old, so it ticks at once.
    const stopWakes = reaction(() => clockWakes(), tickNow);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', onVisibilityChange);
      stopWakes();
    };
  }, [live, selectedDate, selectedTimezone]);

  const effectiveDateTime = useMemo(
    () =>
      composeEffectiveMoment({
        viewerZone: selectedTimezone,
        selectedDate,
        selectedTime,
        now: now(),
        preferredOffsetMinutes: preferredOffset,
      }) ?? zonedNow(selectedTimezone),
    // The tick only forces a fresh reading of the clock.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [selectedTimezone, selectedDate, selectedTime, preferredOffset, tick],
  );

  const setSelectedDate = useCallback((date: Moment) => {
    setPreferredOffset(null);
    setSelectedDateState(date);
  }, []);
  const setSelectedTime = useCallback((hours: number | null) => {
    setPreferredOffset(null);
    setSelectedTimeState(
      typeof hours === 'number' && Number.isFinite(hours) ? Math.min(24, Math.max(0, hours)) : null,
    );
  }, []);
  const setSelectedMoment = useCallback(
    (moment: Moment) => {
      const zoned = toZonedDateTime(moment, selectedTimezone);
      if (zoned === undefined) return;
      setSelectedDateState(zoned);
      setSelectedTimeState(zoned.hour + zoned.minute / 60);
      setPreferredOffset(zoned.offsetNanoseconds / 60e9);
    },
    [selectedTimezone],
  );

  return {
    selectedTimezone,
    selectedDate,
    selectedTime,
    effectiveDateTime,
    setSelectedDate,
    setSelectedTime,
    setSelectedMoment,
  };
}
