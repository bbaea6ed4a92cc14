import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { TimePanel } from './TimePanel';

describe('the time panel', () => {
  it.each([
    // selected time, effective time of day, slider value
    [null, { hour: 10, minute: 0 }, 10],
    [null, { hour: 10, minute: 30 }, 10.5],
    // 10.6166…: the browser draws a quarter-stepped slider at the nearest quarter.
    [null, { hour: 10, minute: 37 }, 10 + 37 / 60],
    [9.25, { hour: 14, minute: 7 }, 9.25],
    [24, { hour: 0, minute: 0 }, 24],
  ])('selected %s at %o puts the slider at %s', (selectedTime, effective, value) => {
    render(
      <TimePanel
        selectedTime={selectedTime}
        effectiveDateTime={effective}
        onSelectedTimeChange={() => {}}
      />,
    );
    const slider = screen.getByRole('slider');
    expect(slider).toHaveAttribute('min', '0');
    expect(slider).toHaveAttribute('max', '24');
    expect(slider).toHaveAttribute('step', '0.25');
    expect(Number((slider as HTMLInputElement).value)).toBeCloseTo(value, 6);
  });

  it('moving the slider passes the hours as a number; reset passes none and is disabled while live', () => {
    const onChange = vi.fn();
    const { rerender } = render(
      <TimePanel
        selectedTime={null}
        effectiveDateTime={{ hour: 8, minute: 0 }}
        onSelectedTimeChange={onChange}
      />,
    );
    const reset = screen.getByRole('button', { name: 'Reset to current time' });
    expect(reset).toBeDisabled();
    fireEvent.change(screen.getByRole('slider'), { target: { value: '17.75' } });
    expect(onChange).toHaveBeenLastCalledWith(17.75);

    rerender(
      <TimePanel
        selectedTime={17.75}
        effectiveDateTime={{ hour: 17, minute: 45 }}
        onSelectedTimeChange={onChange}
      />,
    );
    expect(reset).toBeEnabled();
    fireEvent.click(reset);
    expect(onChange).toHaveBeenLastCalledWith(null);
    expect(screen.getByText('0:00')).toBeInTheDocument();
    expect(screen.getByText('12:00')).toBeInTheDocument();
    expect(screen.getByText('24:00')).toBeInTheDocument();
  });
});
