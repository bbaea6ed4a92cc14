// Daylight-saving transitions of the workspace's zones, with a link to each zone's page on
// the website.
import { ArrowUpDown, Calendar, Globe, Info, Users } from 'lucide-react';
import type { MouseEvent } from 'react';
import { deviceTimeZone, now } from '../../clock';
import type { DstData, Identifier, User } from '../../api/records';
import { settings } from '../../settings';
import { openUrl } from '../../shell';
import { calendarDateIn, daysBetween } from '../calendarDays';
import {
  type DstEntry,
  affectedUsersText,
  buildDstEntries,
  daysUntilText,
  dstDashboardUrl,
  dstDateText,
  dstRowValues,
  dstZoneLabel,
  hourChangeLabel,
} from './dstEntries';
import '../../style/tabs.css';

export interface DstTabProps {
  workspaceId: Identifier;
  /** The DST transitions record; none while nothing is loaded. */
  dstData: DstData | null | undefined;
  /** The workspace's people (read: `timezone`). */
  users: readonly User[];
}

const DETAILS_LABEL = 'View details on dashboard';

function openDashboard(event: MouseEvent, url: string): void {
  // The card must not react, and the webview must never navigate: the shell opens the page.
  event.preventDefault();
  event.stopPropagation();
  openUrl(url).catch((error: unknown) => console.error('Failed to open dashboard:', error));
}

function DstCard({
  entry,
  workspaceId,
  deviceZone,
  today,
}: {
  entry: DstEntry;
  workspaceId: Identifier;
  deviceZone: string;
  today: ReturnType<typeof calendarDateIn>;
}) {
  const { transition, affectedUsers } = entry;
  const { isSpringForward, hourChange, day } = dstRowValues(transition, deviceZone);
  const daysUntil = day ? daysBetween(today, day) : undefined;
  const hours = hourChangeLabel(hourChange);
  const url = dstDashboardUrl(settings.websiteOrigin, workspaceId, transition.timezone);
  return (
    <div className="tab-card-item dst-card-item">
      <button
        type="button"
        className="tab-card-info-button"
        title={DETAILS_LABEL}
        aria-label={DETAILS_LABEL}
        onClick={(event) => openDashboard(event, url)}
      >
        <Info size={14} aria-hidden="true" />
      </button>
      <div className="tab-card-content">
        <div className="tab-card-info">
          <div className="tab-card-name">
            <Globe size={16} className="tab-card-icon" aria-hidden="true" />
            <span>{dstZoneLabel(transition.timezone)}</span>
            <span
              className={`tab-badge dst-badge ${isSpringForward ? 'dst-badge-forward' : 'dst-badge-back'}`}
            >
              {isSpringForward ? 'Forward' : 'Back'}
            </span>
            {hours && <span className="tab-card-label">{hours}</span>}
          </div>
          <div className="tab-card-meta">
            <Users size={14} aria-hidden="true" />
            <span>{affectedUsersText(affectedUsers)}</span>
          </div>
          <div className="tab-card-meta">
            <Calendar size={14} aria-hidden="true" />
            <span>{day ? dstDateText(day) : transition.date || 'Date unknown'}</span>
          </div>
        </div>
      </div>
      {daysUntil !== undefined && daysUntil >= 0 && (
        <div className="tab-card-badge">
          <span className="tab-badge-days">{daysUntilText(daysUntil)}</span>
        </div>
      )}
    </div>
  );
}

export function DstTab({ workspaceId, dstData, users }: DstTabProps) {
  // Rebuilt on every draw so that a view left open follows the calendar.
  const deviceZone = deviceTimeZone();
  const today = calendarDateIn(now(), deviceZone);
  const entries = buildDstEntries(dstData, users, deviceZone);
  if (entries.length === 0) {
    return (
      <div className="tab-content">
        <div className="empty-state">
          <ArrowUpDown size={48} className="empty-state-icon" aria-hidden="true" />
          <p>No upcoming DST transitions</p>
        </div>
      </div>
    );
  }
  return (
    <div className="tab-content">
      <div className="tab-card-list">
        {entries.map((entry, index) => (
          <DstCard
            key={`${entry.transition.timezone}#${index}`}
            entry={entry}
            workspaceId={workspaceId}
            deviceZone={deviceZone}
            today={today}
          />
        ))}
      </div>
    </div>
  );
}
