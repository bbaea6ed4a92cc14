import { Heart } from 'lucide-react';
import { type KeyboardEvent, type MouseEvent, memo } from 'react';
import { Avatar } from '../../components/Avatar';
import type { ClockWriter } from './clockWriter';
import type { DayBlock } from '..';
import type { Row } from './rows';
import type { RowLabels } from './rowViews';
import type { SwipeTracker } from './swipe';
import { WorkingHoursChart } from './WorkingHoursChart';

export interface TimezoneRowProps {
  row: Row;
  labels: RowLabels;
  /** Writes the row's time, relative line and weekday, and the chart's marker. */
  clocks: ClockWriter;
  /** The chart layout (chart view outside add mode); otherwise the clock layout. */
  chart: boolean;
  /** An add-mode result: pressing it picks it. */
  pickable: boolean;
  /** Bound when the row can be swiped away: it then also has its Remove button. */
  cardRef?: ReturnType<SwipeTracker['cardRef']>;
  /** The chart shows the "now" marker (placed by `clocks`). */
  marker: boolean;
  /** Chart layout: the day's shared working time, shaded over the bar. */
  shared?: readonly DayBlock[];
  onPick: (row: Row) => void;
  onRemove: (row: Row) => void;
}

interface LabelProps {
  row: Row;
  /** The zone label, or the raw zone text when it cannot be resolved. */
  zoneText: string;
  unknown: boolean;
  dstTag?: string;
  holidayTag?: string;
}

function Tags({
  dstTag,
  holidayTag,
  chart,
}: {
  dstTag?: string;
  holidayTag?: string;
  chart: boolean;
}) {
  if (dstTag === undefined && holidayTag === undefined) return null;
  return (
    <div className={chart ? 'timezone-tags timezone-tags-chart' : 'timezone-tags'}>
      {dstTag !== undefined && <span className="timezone-tag timezone-tag-dst">{dstTag}</span>}
      {holidayTag !== undefined && (
        <span className="timezone-tag timezone-tag-holiday">{holidayTag}</span>
      )}
    </div>
  );
}

// The texts that follow the clock are written by the ClockWriter into elements rendered
// empty here, so a new minute redraws no row; the rest changes with the day at most.

const ClockLabels = memo(function ClockLabels({
  row,
  zoneText,
  unknown,
  dstTag,
  holidayTag,
  pickable,
}: LabelProps & { pickable: boolean }) {
  const member = row.type === 'user' ? row : null;
  return (
    <div className="tab-card-content">
      {member && (
        <div className="tab-card-avatar">
          <Avatar src={member.avatar} name={member.name} size={32} />
          {pickable && member.is_favorited && (
            <span className="timezone-favorite-icon">
              <Heart size={12} fill="currentColor" aria-hidden="true" />
            </span>
          )}
        </div>
      )}
      <div className="tab-card-info">
        <div className="tab-card-name">{member ? member.name : zoneText}</div>
        {member && !unknown && <div className="tab-card-meta timezone-meta">{zoneText}</div>}
        <Tags dstTag={dstTag} holidayTag={holidayTag} chart={false} />
      </div>
    </div>
  );
});

const ChartLabels = memo(function ChartLabels({
  row,
  zoneText,
  unknown,
  dstTag,
  holidayTag,
}: LabelProps) {
  return (
    <div className="tab-card-name tab-card-name-chart">
      {row.type === 'user' ? row.name : zoneText}
      {row.type === 'user' && !unknown && (
        <span className="timezone-inline timezone-inline-chart">{zoneText}</span>
      )}
      <Tags dstTag={dstTag} holidayTag={holidayTag} chart />
    </div>
  );
});

function labelsOf(row: Row, labels: RowLabels): LabelProps {
  return {
    row,
    zoneText: labels.zoneText,
    unknown: labels.unknown,
    dstTag: labels.dstTag,
    holidayTag: labels.holidayTag,
  };
}

interface ContentProps {
  row: Row;
  labels: RowLabels;
  clocks: ClockWriter;
}

function ClockContent({ row, labels, clocks, pickable }: ContentProps & { pickable: boolean }) {
  return (
    <>
      <ClockLabels {...labelsOf(row, labels)} pickable={pickable} />
      <div className="timezone-item-time">
        <span ref={clocks.ref(row.key, 'time')} />
        {labels.hasRelative && (
          <span className="timezone-item-relative" ref={clocks.ref(row.key, 'relative')} />
        )}
      </div>
    </>
  );
}

function ChartContent({
  row,
  labels,
  clocks,
  marker,
  shared,
}: ContentProps & { marker: boolean; shared?: readonly DayBlock[] }) {
  return (
    <div className="tab-card-content tab-card-content-chart">
      <div className="tab-card-info tab-card-info-chart-header">
        <ChartLabels {...labelsOf(row, labels)} />
        <div className="timezone-item-time-chart">
          {labels.hasWeekday && (
            <span className="timezone-meta-chart" ref={clocks.ref(row.key, 'weekday')} />
          )}
          <span className="timezone-time-chart" ref={clocks.ref(row.key, 'time')} />
        </div>
      </div>
      <div className="timezone-item-chart">
        {labels.blocks !== undefined && (
          <WorkingHoursChart
            blocks={labels.blocks}
            markerRef={marker ? clocks.ref(row.key, 'marker') : undefined}
            shared={shared}
          />
        )}
      </div>
    </div>
  );
}

/** One member or zone row: the Remove button behind a card in the clock or chart layout. */
export const TimezoneRow = memo(function TimezoneRow({
  row,
  labels,
  clocks,
  chart,
  pickable,
  cardRef,
  marker,
  shared,
  onPick,
  onRemove,
}: TimezoneRowProps) {
  const swipeable = cardRef !== undefined;
  const wrapperClass = `timezone-item-wrapper${swipeable ? ' swipeable' : ''}${chart ? ' timezone-item-wrapper-chart' : ''}`;
  const cardClass = `tab-card-item${pickable ? ' selectable' : ''}${chart ? ' tab-card-item-chart' : ''}`;

  // Every card is a stop for the keyboard: a result is picked with Enter or Space, a row that
  // can be swiped away goes with Delete (the list moves between cards with the arrow keys).
  const name = row.type === 'user' ? row.name : labels.zoneText;
  const cardProps = pickable
    ? {
        role: 'button',
        tabIndex: 0,
        onClick: () => onPick(row),
        onKeyDown: (event: KeyboardEvent) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            onPick(row);
          }
        },
      }
    : {
        role: 'group',
        tabIndex: 0,
        'aria-label': name,
        'aria-keyshortcuts': swipeable ? 'Delete' : undefined,
      };

  const remove = (event: MouseEvent) => {
    event.stopPropagation();
    onRemove(row);
  };

  return (
    <div className={wrapperClass} data-row={row.key} ref={clocks.ref(row.key, 'row')}>
      {swipeable && (
        <button
          type="button"
          className="timezone-delete-button"
          aria-label="Remove"
          tabIndex={-1}
          onClick={remove}
        >
          Remove
        </button>
      )}
      <div className={cardClass} ref={cardRef} data-card={row.key} {...cardProps}>
        {chart ? (
          <ChartContent row={row} labels={labels} clocks={clocks} marker={marker} shared={shared} />
        ) : (
          <ClockContent row={row} labels={labels} clocks={clocks} pickable={pickable} />
        )}
      </div>
    </div>
  );
});
