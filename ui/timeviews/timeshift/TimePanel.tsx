// The time panel under the time-zone list: a slider over the day in quarter hours and a
// button back to the live clock; beside the slider, steps to the previous and next hour in
// which everyone shown works, and Copy for that hour on everyone's clock. Opened by its
// control, it takes the focus on the slider; Escape closes it.
import { ChevronsLeft, ChevronsRight, ClipboardCopy, RotateCcw } from 'lucide-react';
import { type ChangeEvent, useEffect, useRef } from 'react';
import { useLayer } from '../../components/layers';
import '../../style/frame-timeshift.css';

export interface TimePanelProps {
  /** The chosen hours, or null while live. */
  selectedTime: number | null;
  /** The effective moment; its time of day sets the slider while live. */
  effectiveDateTime: { readonly hour: number; readonly minute: number };
  onSelectedTimeChange: (hours: number | null) => void;
  /** The shared-hour steps and Copy; without it the panel has the slider and reset only. */
  sharedHours?: SharedHourControls;
  /** Escape was pressed in the page while the panel was the innermost open thing. */
  onClose?: () => void;
}

/** The panel's element id: the control that opens it names it in `aria-controls`. */
export const TIME_PANEL_ID = 'time-panel';

/** "9:15" for 9.25 hours (24:00 at the day's end). */
export function hoursText(hours: number): string {
  const minutes = Math.round(hours * 60);
  return `${Math.floor(minutes / 60)}:${String(minutes % 60).padStart(2, '0')}`;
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
  onClose,
}: TimePanelProps) {
  const panelRef = useRef<HTMLDivElement>(null);
  const sliderRef = useRef<HTMLInputElement>(null);
  useLayer(true, () => onClose?.(), { container: panelRef });
  useEffect(() => {
    const opener = document.activeElement;
    if (opener?.getAttribute('aria-controls') === TIME_PANEL_ID) sliderRef.current?.focus();
  }, []);
  const value = sliderValue(selectedTime, effectiveDateTime);
  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const hours = Number.parseFloat(event.target.value);
    if (Number.isFinite(hours)) onSelectedTimeChange(hours);
  };
  return (
    <div className="timezone-filter-panel" id={TIME_PANEL_ID} ref={panelRef}>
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
                ref={sliderRef}
                type="range"
                className="timezone-time-slider"
                aria-label="Time of day"
                min={0}
                max={24}
                step={0.25}
                value={value}
                aria-valuetext={hoursText(value)}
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
