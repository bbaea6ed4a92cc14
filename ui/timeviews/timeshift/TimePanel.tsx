// The time panel under the time-zone list: a slider over the day in quarter hours and a
// button back to the live clock; beside the slider, steps to the previous and next hour in
// which everyone shown works, and Copy for that hour on everyone's clock.
import { ChevronsLeft, ChevronsRight, ClipboardCopy, RotateCcw } from 'lucide-react';
import type { ChangeEvent } from 'react';
import '../../style/frame-timeshift.css';

export interface TimePanelProps {
  /** The chosen hours, or null while live. */
  selectedTime: number | null;
  /** The effective moment; its time of day sets the slider while live. */
  effectiveDateTime: { readonly hour: number; readonly minute: number };
  onSelectedTimeChange: (hours: number | null) => void;
  /** The shared-hour steps and Copy; without it the panel has the slider and reset only. */
  sharedHours?: SharedHourControls;
}

export interface SharedHourControls {
  onPrevious: () => void;
  onNext: () => void;
  onCopy: () => void;
  /** The steps cannot search (the workspace is loading, or nobody is shown). */
  disabled: boolean;
  /** The effective moment lies in a shared hour that Copy can write out. */
  canCopy: boolean;
  /** One line about the last step or copy, or null. */
  notice: string | null;
}

export const PREVIOUS_SHARED_HOUR = 'Previous shared working hour';
export const NEXT_SHARED_HOUR = 'Next shared working hour';
export const COPY_SHARED_HOUR = 'Copy the shared hour for everyone';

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
  sharedHours,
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
            {sharedHours && (
              <button
                type="button"
                className="timezone-shared-hour-button"
                aria-label={PREVIOUS_SHARED_HOUR}
                title={PREVIOUS_SHARED_HOUR}
                disabled={sharedHours.disabled}
                onClick={sharedHours.onPrevious}
              >
                <ChevronsLeft size={16} aria-hidden="true" />
              </button>
            )}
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
            {sharedHours && (
              <button
                type="button"
                className="timezone-shared-hour-button"
                aria-label={NEXT_SHARED_HOUR}
                title={NEXT_SHARED_HOUR}
                disabled={sharedHours.disabled}
                onClick={sharedHours.onNext}
              >
                <ChevronsRight size={16} aria-hidden="true" />
              </button>
            )}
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
          {sharedHours && (
            <div className="timezone-shared-hour-row">
              <p className="timezone-shared-hour-notice" role="status">
                {sharedHours.notice ?? ''}
              </p>
              <button
                type="button"
                className="timezone-shared-hour-copy"
                aria-label={COPY_SHARED_HOUR}
                title={COPY_SHARED_HOUR}
                disabled={!sharedHours.canCopy}
                onClick={sharedHours.onCopy}
              >
                <ClipboardCopy size={14} aria-hidden="true" />
                Copy
              </button>
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
