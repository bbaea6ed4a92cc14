import { type Ref, memo } from 'react';
import type { DayBlock } from '..';
import { workingSpanText } from './chart';
import '../../style/timezones.css';

export interface WorkingHoursChartProps {
  /** The working time on the viewer's selected day, in drawing order. */
  blocks: readonly DayBlock[];
  /** Left edge of the "now" marker in percent of the day; no marker when absent. */
  markerPercent?: number;
  /**
   * Given instead of `markerPercent`: the marker is drawn and whoever holds this ref places it
   * (a list moves every chart's marker at once on a new minute).
   */
  markerRef?: Ref<HTMLDivElement>;
  /** The day's time in which everyone shown works, shaded over the bar. */
  shared?: readonly DayBlock[];
}

const NO_BLOCKS: readonly DayBlock[] = [];

const HOURS = Array.from({ length: 24 }, (_, hour) => hour);

// The cells and blocks change only with the day or a zone offset; the marker moves every
// minute. Keeping the bar apart lets a tick redraw the marker alone.
const HourBar = memo(function HourBar({
  blocks,
  shared,
}: {
  blocks: readonly DayBlock[];
  shared: readonly DayBlock[];
}) {
  return (
    <div className="working-hours-hours-container">
      {HOURS.map((hour) => (
        <div key={hour} className="working-hours-hour-bg" />
      ))}
      {blocks.map((block, index) => (
        <div
          key={index}
          className="working-hours-hour-block"
          style={{
            left: `${block.startPercent}%`,
            width: `${block.endPercent - block.startPercent}%`,
          }}
        />
      ))}
      {shared.map((span, index) => (
        <div
          key={`shared-${index}`}
          className="working-hours-shared"
          style={{
            left: `${span.startPercent}%`,
            width: `${span.endPercent - span.startPercent}%`,
          }}
        />
      ))}
    </div>
  );
});

/**
 * A 24-hour bar of the viewer's day with a row's working blocks and the "now" marker. Screen
 * readers get the working spans in words instead of the drawing.
 */
export const WorkingHoursChart = memo(function WorkingHoursChart({
  blocks,
  markerPercent,
  markerRef,
  shared = NO_BLOCKS,
}: WorkingHoursChartProps) {
  return (
    <div className="working-hours-chart" role="img" aria-label={workingSpanText(blocks)}>
      {markerRef !== undefined ? (
        <div className="working-hours-current-time" ref={markerRef} />
      ) : (
        markerPercent !== undefined &&
        Number.isFinite(markerPercent) && (
          <div className="working-hours-current-time" style={{ left: `${markerPercent}%` }} />
        )
      )}
      <HourBar blocks={blocks} shared={shared} />
    </div>
  );
});
