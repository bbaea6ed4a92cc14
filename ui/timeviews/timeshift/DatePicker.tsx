// The footer's date picker: a trigger showing the selected date ("MMM D") and a popover with a
// one-month calendar whose days carry DST and holiday dots. Opened, the calendar takes the
// focus on the selected day (the arrow keys move between days); Escape closes it.
import { ChevronLeft, ChevronRight } from 'lucide-react';
import { createContext, useContext, useEffect, useMemo, useRef, useState } from 'react';
import { type ChevronProps, DayPicker, type DayButtonProps } from 'react-day-picker';
import { deviceTimeZone, now } from '../../clock';
import { useLayer } from '../../components/layers';
import { MONTH_NAMES, formatMonthDay, formatMonthYear } from '../formats';
import type { DstDataLike, HolidayDataLike } from '../records';
import { isSameDayIn, pickDay } from './moment';
import {
  type CalendarDate,
  type Moment,
  WEEKDAY_NAMES,
  dateKeyOf,
  toZonedDateTime,
  zonedMoment,
} from '../zones';
import { type DateMarks, NO_MARKS, computeDateMarks } from './marks';
import '../../style/frame-timeshift.css';

export interface DatePickerProps {
  selectedDate: Moment;
  /** The viewer's zone. */
  selectedTimezone: string;
  onDateChange: (date: Moment) => void;
  /** Called when the popover is about to open. */
  onOpen?: () => void;
  dstData?: DstDataLike | null;
  holidaysData?: HolidayDataLike | null;
  /** Every member of the workspace (read: `timezone`, `country`). */
  users?: readonly unknown[] | null;
}

const WEEKDAY_SHORT = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];

// The calendar works on plain local Date values that stand for calendar days (noon, so no
// zone rule can move them across midnight); the zone arithmetic stays with Temporal.
function dayDate(date: CalendarDate): Date {
  return new Date(date.year, date.month - 1, date.day, 12);
}

function calendarDateOf(date: Date): CalendarDate {
  return { year: date.getFullYear(), month: date.getMonth() + 1, day: date.getDate() };
}

const MarksContext = createContext<DateMarks>(NO_MARKS);

/** The day cell's button: the day number, today and selected marks, and the dots. */
function DayCellButton({
  day,
  modifiers,
  className: _className,
  children,
  ...buttonProps
}: DayButtonProps) {
  const marks = useContext(MarksContext);
  // The calendar's keyboard focus (arrow keys, opening) lands on the day it marks focused.
  const ref = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (modifiers.focused) ref.current?.focus();
  }, [modifiers.focused]);
  const key = dateKeyOf(calendarDateOf(day.date));
  const dst = marks.dst.has(key);
  const holiday = marks.holiday.has(key);
  const classes = ['date-picker-day'];
  if (modifiers.today) classes.push('date-picker-day-today');
  if (modifiers.selected) classes.push('date-picker-day-selected');
  if (day.outside) classes.push('date-picker-day-outside');
  return (
    <button {...buttonProps} ref={ref} className={classes.join(' ')} data-date={key}>
      {children}
      {(dst || holiday) && (
        <span className="date-picker-day-indicators" aria-hidden="true">
          {dst && <span className="date-picker-indicator date-picker-indicator-dst" />}
          {holiday && <span className="date-picker-indicator date-picker-indicator-holiday" />}
        </span>
      )}
    </button>
  );
}

function NavChevron({ orientation }: ChevronProps) {
  const Icon = orientation === 'right' ? ChevronRight : ChevronLeft;
  return <Icon size={16} className="date-picker-icon" aria-hidden="true" />;
}

const COMPONENTS = { DayButton: DayCellButton, Chevron: NavChevron };

const CLASS_NAMES = {
  root: 'date-picker-calendar',
  months: 'date-picker-months',
  month: 'date-picker-month',
  month_caption: 'date-picker-caption',
  caption_label: 'date-picker-caption-label',
  nav: 'date-picker-nav',
  button_previous: 'date-picker-nav-button date-picker-nav-previous',
  button_next: 'date-picker-nav-button date-picker-nav-next',
  month_grid: 'date-picker-grid',
  weekdays: 'date-picker-weekdays',
  weekday: 'date-picker-weekday',
  weeks: 'date-picker-weeks',
  week: 'date-picker-week',
  day: 'date-picker-day-wrapper',
  day_button: 'date-picker-day',
  selected: 'date-picker-cell-selected',
  today: 'date-picker-cell-today',
  outside: 'date-picker-cell-outside',
  disabled: 'date-picker-cell-disabled',
  hidden: 'date-picker-cell-hidden',
};

// A day's name starts with the number the button shows: "11 December 2026, Friday".
const LABELS = {
  labelDayButton: (date: Date, modifiers: { today?: boolean; selected?: boolean }) =>
    `${date.getDate()} ${MONTH_NAMES[date.getMonth()]} ${date.getFullYear()}, ` +
    `${WEEKDAY_NAMES[(date.getDay() + 6) % 7]}${modifiers.today ? ', today' : ''}` +
    `${modifiers.selected ? ', selected' : ''}`,
};

const FORMATTERS = {
  formatCaption: (month: Date) =>
    formatMonthYear({ year: month.getFullYear(), month: month.getMonth() + 1 }),
  formatWeekdayName: (weekday: Date) => WEEKDAY_SHORT[weekday.getDay()],
};

export function DatePicker({
  selectedDate,
  selectedTimezone,
  onDateChange,
  onOpen,
  dstData,
  holidaysData,
  users,
}: DatePickerProps) {
  const [open, setOpen] = useState(false);
  const [month, setMonth] = useState<Date>(() => now());
  const triggerRef = useRef<HTMLButtonElement>(null);
  const popoverRef = useRef<HTMLDivElement>(null);

  // The device zone is read at render, so the marks follow a change of the machine's zone.
  const zone = deviceTimeZone();
  const marks = useMemo(
    () => computeDateMarks(dstData, holidaysData, users, zone),
    [dstData, holidaysData, users, zone],
  );

  const selected = zonedMoment(selectedDate, selectedTimezone);
  const selectedDay = selected ? dayDate(selected) : undefined;

  useLayer(open, () => setOpen(false), { container: popoverRef, opener: triggerRef });

  // While open, a press outside both the popover and the trigger closes it.
  useEffect(() => {
    if (!open) return;
    const onPress = (event: Event) => {
      const target = event.target;
      if (!(target instanceof Node)) return;
      if (popoverRef.current?.contains(target) || triggerRef.current?.contains(target)) return;
      setOpen(false);
    };
    // Capture phase: a row's swipe handling stops presses from bubbling.
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('touchstart', onPress, true);
    return () => {
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('touchstart', onPress, true);
    };
  }, [open]);

  const toggle = () => {
    if (open) {
      setOpen(false);
      return;
    }
    onOpen?.();
    // Every opening starts on the selected date's month.
    if (selected) setMonth(new Date(selected.year, selected.month - 1, 1, 12));
    setOpen(true);
  };

  const pick = (date: Date) => {
    const picked = pickDay({
      viewerZone: selectedTimezone,
      selectedDate,
      day: calendarDateOf(date),
    });
    if (picked) onDateChange(picked);
    setOpen(false);
  };

  const resetToToday = () => {
    onDateChange(toZonedDateTime(now(), selectedTimezone) ?? now());
    setOpen(false);
  };

  const deviceToday = zonedMoment(now(), deviceTimeZone());
  const showsToday = isSameDayIn(selectedDate, now(), selectedTimezone);

  return (
    <div className="date-picker-container">
      <button
        ref={triggerRef}
        type="button"
        className={open ? 'date-picker-trigger active' : 'date-picker-trigger'}
        aria-label={selected ? `Select date, ${formatMonthDay(selected)}` : 'Select date'}
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={toggle}
      >
        {selected ? formatMonthDay(selected) : ''}
      </button>
      {open && (
        <div
          ref={popoverRef}
          className="date-picker-popover"
          role="dialog"
          aria-label="Choose a date"
        >
          <MarksContext.Provider value={marks}>
            <DayPicker
              mode="single"
              required
              autoFocus
              selected={selectedDay}
              onSelect={(_, triggerDate) => pick(triggerDate)}
              month={month}
              onMonthChange={setMonth}
              today={deviceToday ? dayDate(deviceToday) : undefined}
              weekStartsOn={0}
              showOutsideDays
              classNames={CLASS_NAMES}
              components={COMPONENTS}
              formatters={FORMATTERS}
              labels={LABELS}
            />
          </MarksContext.Provider>
          <div className="date-picker-footer">
            {!showsToday && (
              <button type="button" className="date-picker-reset-button" onClick={resetToToday}>
                Reset to Today
              </button>
            )}
            <button
              type="button"
              className="date-picker-reset-button"
              onClick={() => setOpen(false)}
            >
              Close
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
