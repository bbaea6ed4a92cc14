import { Heart } from 'lucide-react';
import { type KeyboardEvent, type MouseEvent, memo } from 'react';
import { Avatar } from '../../components/Avatar';
import type { Row, RowView } from './rows';
import type { SwipeTracker } from './swipe';
import { WorkingHoursChart } from './WorkingHoursChart';

export interface TimezoneRowProps {
  row: Row;
  view: RowView;
  /** The chart layout (chart view outside add mode); otherwise the clock layout. */
  chart: boolean;
  /** An add-mode result: pressing it picks it. */
  pickable: boolean;
  /** Bound when the row can be swiped away: it then also has its Remove button. */
  cardRef?: ReturnType<SwipeTracker['cardRef']>;
  markerPercent?: number;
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

// The labels change with the day at most, the time texts every minute: each part is drawn by
// its own memoised component so that a new minute redraws only the times and the marker.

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

function labelsOf(row: Row, view: RowView): LabelProps {
  return {
    row,
    zoneText: view.zoneText,
    unknown: view.unknown,
    dstTag: view.dstTag,
    holidayTag: view.holidayTag,
  };
}

function ClockContent({ row, view, pickable }: { row: Row; view: RowView; pickable: boolean }) {
  return (
    <>
      <ClockLabels {...labelsOf(row, view)} pickable={pickable} />
      <div className="timezone-item-time">
        <span>{view.time}</span>
        {view.relative !== undefined && (
          <span className="timezone-item-relative">{view.relative}</span>
        )}
      </div>
    </>
  );
}

function ChartContent({
  row,
  view,
  markerPercent,
}: {
  row: Row;
  view: RowView;
  markerPercent?: number;
}) {
  return (
    <div className="tab-card-content tab-card-content-chart">
      <div className="tab-card-info tab-card-info-chart-header">
        <ChartLabels {...labelsOf(row, view)} />
        <div className="timezone-item-time-chart">
          {view.weekday !== undefined && (
            <span className="timezone-meta-chart">{view.weekday}</span>
          )}
          <span className="timezone-time-chart">{view.time}</span>
        </div>
      </div>
      <div className="timezone-item-chart">
        {view.blocks !== undefined && (
          <WorkingHoursChart blocks={view.blocks} markerPercent={markerPercent} />
        )}
      </div>
    </div>
  );
}

/** One member or zone row: the Remove button behind a card in the clock or chart layout. */
export const TimezoneRow = memo(function TimezoneRow({
  row,
  view,
  chart,
  pickable,
  cardRef,
  markerPercent,
  onPick,
  onRemove,
}: TimezoneRowProps) {
  const swipeable = cardRef !== undefined;
  const wrapperClass = `timezone-item-wrapper${swipeable ? ' swipeable' : ''}${chart ? ' timezone-item-wrapper-chart' : ''}`;
  const cardClass = `tab-card-item${pickable ? ' selectable' : ''}${chart ? ' tab-card-item-chart' : ''}`;

  const pickProps = pickable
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
    : {};

  const remove = (event: MouseEvent) => {
    event.stopPropagation();
    onRemove(row);
  };

  return (
    <div className={wrapperClass} data-row={row.key}>
      {swipeable && (
        <button
          type="button"
          className="timezone-delete-button"
          aria-label="Remove"
          onClick={remove}
        >
          Remove
        </button>
      )}
      <div className={cardClass} ref={cardRef} {...pickProps}>
        {chart ? (
          <ChartContent row={row} view={view} markerPercent={markerPercent} />
        ) : (
          <ClockContent row={row} view={view} pickable={pickable} />
        )}
      </div>
    </div>
  );
});
