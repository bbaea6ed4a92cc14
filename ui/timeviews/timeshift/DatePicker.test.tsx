import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { Temporal } from 'temporal-polyfill';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceTimeZone, setNow } from '../../clock';
import type { Moment } from '../zones';
import { DatePicker, type DatePickerProps } from './DatePicker';

const ZONE = 'Europe/Berlin';
// Today on the device: Wednesday 12 March 2025, 14:07 in Berlin.
const NOW = Temporal.ZonedDateTime.from('2025-03-12T14:07:33+01:00[Europe/Berlin]');

function zoned(text: string): Temporal.ZonedDateTime {
  return Temporal.ZonedDateTime.from(`${text}[${ZONE}]`);
}

/** The picker with its selected date held by the caller, as the main view holds it. */
function Harness(
  props: Partial<DatePickerProps> & { initial?: Moment; onChange?: (date: Moment) => void },
) {
  const [date, setDate] = useState<Moment>(props.initial ?? NOW);
  return (
    <>
      <p data-testid="outside">outside</p>
      <DatePicker
        selectedDate={date}
        selectedTimezone={ZONE}
        onDateChange={(next) => {
          props.onChange?.(next);
          setDate(next);
        }}
        {...props}
      />
    </>
  );
}

function trigger() {
  return screen.getByRole('button', { name: /^Select date/ });
}

function day(key: string): HTMLElement {
  const found = document.querySelector<HTMLElement>(`.date-picker-day[data-date="${key}"]`);
  if (!found) throw new Error(`no day ${key}`);
  return found;
}

function dots(key: string): string[] {
  return [...day(key).querySelectorAll('.date-picker-indicator')].map((dot) =>
    dot.className.replace('date-picker-indicator ', ''),
  );
}

beforeEach(() => {
  setNow(NOW.epochMilliseconds);
  setDeviceTimeZone(ZONE);
});

afterEach(() => resetClock());

describe('the date picker', () => {
  it('shows the selected date as "MMM D" and opens a Sunday-first month of that date', () => {
    render(<Harness initial={zoned('2025-03-05T09:00:00')} />);
    expect(trigger()).toHaveTextContent('Mar 5');
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(trigger());
    expect(trigger()).toHaveClass('active');
    expect(screen.getByText('March 2025')).toBeInTheDocument();
    const header = [...document.querySelectorAll('.date-picker-weekday')].map(
      (th) => th.textContent,
    );
    expect(header).toEqual(['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa']);
    // March 2025 starts on a Saturday: the first week begins on Sunday 23 February.
    const days = [...document.querySelectorAll<HTMLElement>('.date-picker-day')].map(
      (b) => b.dataset.date,
    );
    expect(days[0]).toBe('2025-02-23');
    expect(days.at(-1)).toBe('2025-04-05');
    expect(day('2025-03-05')).toHaveClass('date-picker-day-selected');
    expect(day('2025-03-12')).toHaveClass('date-picker-day-today');
    expect(day('2025-03-12')).not.toHaveClass('date-picker-day-selected');
  });

  it('calls onOpen before it opens, and its trigger closes it again', () => {
    const onOpen = vi.fn(() => expect(screen.queryByRole('dialog')).toBeNull());
    render(<Harness onOpen={onOpen} />);
    fireEvent.click(trigger());
    expect(onOpen).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.mouseDown(trigger());
    fireEvent.click(trigger());
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onOpen).toHaveBeenCalledTimes(1);
  });

  it('a picked day keeps the time of day, also for a day of the neighbouring month', () => {
    const onChange = vi.fn();
    render(<Harness initial={zoned('2025-03-12T16:20:05')} onChange={onChange} />);
    fireEvent.click(trigger());
    fireEvent.click(day('2025-03-20'));
    expect(onChange.mock.calls[0][0].toString()).toBe('2025-03-20T16:20:05+01:00[Europe/Berlin]');
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(trigger()).toHaveTextContent('Mar 20');

    fireEvent.click(trigger());
    fireEvent.click(day('2025-04-02'));
    // The summer offset of the picked day applies.
    expect(onChange.mock.calls[1][0].toString()).toBe('2025-04-02T16:20:05+02:00[Europe/Berlin]');
  });

  it('pages through months and opens on the selected month again', () => {
    render(<Harness />);
    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole('button', { name: /next month/i }));
    expect(screen.getByText('April 2025')).toBeInTheDocument();
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    fireEvent.click(trigger());
    expect(screen.getByText('March 2025')).toBeInTheDocument();
  });

  it('offers "Reset to Today" only while another day is selected', () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    fireEvent.click(trigger());
    expect(screen.queryByRole('button', { name: 'Reset to Today' })).toBeNull();
    fireEvent.click(day('2025-03-14'));

    fireEvent.click(trigger());
    fireEvent.click(screen.getByRole('button', { name: 'Reset to Today' }));
    expect(onChange.mock.calls.at(-1)![0].epochMilliseconds).toBe(NOW.epochMilliseconds);
    expect(screen.queryByRole('dialog')).toBeNull();

    // Picking today by hand makes it disappear as well.
    fireEvent.click(trigger());
    fireEvent.click(day('2025-03-14'));
    fireEvent.click(trigger());
    fireEvent.click(day('2025-03-12'));
    fireEvent.click(trigger());
    expect(screen.queryByRole('button', { name: 'Reset to Today' })).toBeNull();
  });

  it('a press outside closes it without a change; a press inside does not', () => {
    const onChange = vi.fn();
    render(<Harness onChange={onChange} />);
    fireEvent.click(trigger());
    fireEvent.mouseDown(screen.getByText('March 2025'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    fireEvent.mouseDown(screen.getByTestId('outside'));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it.each([
    ['mouse', (target: HTMLElement) => fireEvent.mouseDown(target)],
    ['touch', (target: HTMLElement) => fireEvent.touchStart(target)],
  ])('a %s press on a row that stops the press still closes it', (_name, press) => {
    render(<Harness onChange={vi.fn()} />);
    const row = document.createElement('div');
    for (const type of ['mousedown', 'touchstart'])
      row.addEventListener(type, (event) => event.stopPropagation());
    document.body.append(row);
    fireEvent.click(trigger());
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    press(row);
    expect(screen.queryByRole('dialog')).toBeNull();
    row.remove();
  });

  it('dots the days of DST changes and holidays of the members', () => {
    const users = [
      { timezone: 'Europe/Berlin', country: 'DE' },
      { timezone: 'America/New_York', country: 'US' },
    ];
    const dstData = {
      timezone_transitions: {
        'Europe/Berlin': [{ date: '', transition_time: '2025-03-30T01:00:00Z' }],
        'America/New_York': [{ date: '2025-03-09' }],
        'Australia/Sydney': [{ date: '2025-04-06' }],
      },
    };
    const holidaysData = {
      holidays: [
        { date: '2025-03-30', country: 'DE' },
        { date: '2025-03-17', country: 'US' },
        { date: '2025-03-21', country: 'FR' },
      ],
    };
    render(<Harness users={users} dstData={dstData} holidaysData={holidaysData} />);
    fireEvent.click(trigger());
    expect(dots('2025-03-30')).toEqual([
      'date-picker-indicator-dst',
      'date-picker-indicator-holiday',
    ]);
    expect(dots('2025-03-09')).toEqual(['date-picker-indicator-dst']);
    expect(dots('2025-03-17')).toEqual(['date-picker-indicator-holiday']);
    expect(dots('2025-03-21')).toEqual([]);
    expect(dots('2025-04-05')).toEqual([]);
    expect(day('2025-03-21').querySelector('.date-picker-day-indicators')).toBeNull();
  });
});
