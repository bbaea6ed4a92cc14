// The time panel under the time-zone list: a slider over the day in quarter hours and a
// button back to the live clock.
import { RotateCcw } from 'lucide-react';
import type { ChangeEvent } from 'react';
import '../../style/frame-timeshift.css';

export interface TimePanelProps {
  /** The chosen hours, or null while live. */
  selectedTime: number | null;
  /** The effective moment; its time of day sets the slider while live. */
  effectiveDateTime: { readonly hour: number; readonly minute: number };
  onSelectedTimeChange: (hours: number | null) => void;
}

/** The slider's value: the chosen hours, or the effective moment's hour plus minute / 60. */
export function sliderValue(
  selectedTime: number | null,
  effective: { hour: number; minute: number },
): number {
  return selectedTime ?? effective.hour + effective.minute / 60;
}

export function TimePanel({
  selectedTime,
  effectiveDateTime,
  onSelectedTimeChange,
}: TimePanelProps) {
  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const hours = Number.parseFloat(event.target.value);
    if (Number.isFinite(hours)) onSelectedTimeChange(hours);
  };
  return (
    <div className="timezone-filter-panel">
      <div className="timezone-filter-content">
        <div className="timezone-time-editor">
          <div className="timezone-time-slider-row">
            <div className="timezone-time-slider-container">
              <input
                type="range"
                className="timezone-time-slider"
                aria-label="Time of day"
                min={0}
                max={24}
                step={0.25}
                value={sliderValue(selectedTime, effectiveDateTime)}
                onChange={onChange}
              />
              <div className="timezone-time-slider-labels" aria-hidden="true">
                <span>0:00</span>
                <span>12:00</span>
                <span>24:00</span>
              </div>
            </div>
            <button
              type="button"
              className="timezone-reset-time-button"
              aria-label="Reset to current time"
              disabled={selectedTime === null}
              onClick={() => onSelectedTimeChange(null)}
            >
              <RotateCcw size={16} aria-hidden="true" />
            </button>
          </div>
        </div>
      </div>
    </div>
  );
}
