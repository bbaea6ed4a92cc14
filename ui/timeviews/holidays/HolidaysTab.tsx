// Public holidays of the workspace's countries and regions: today's first, then the next three.
import { Calendar, Gift, Users } from 'lucide-react';
import { deviceTimeZone, now } from '../../clock';
import type { Holiday, User } from '../../api/records';
import { calendarDateIn } from '../calendarDays';
import { CountryFlag } from './CountryFlag';
import {
  type HolidayEntry,
  buildHolidayEntries,
  holidayDateLine,
  peopleCountText,
} from './holidayEntries';
import '../../style/tabs.css';

export interface HolidaysTabProps {
  /** Every holiday of the workspace, each carrying its group's `country` and `country_code`. */
  holidays: readonly Holiday[];
  /** The workspace's people (read: `country`, `admin1code`). */
  users: readonly User[];
}

const UPCOMING_SHOWN = 3;

function HolidayCard({ entry }: { entry: HolidayEntry }) {
  const region = entry.subdivision_aliases ?? entry.subdivision;
  return (
    <div className="tab-card-item holiday-card-item">
      <div className="holiday-flag-column">
        <CountryFlag countryCode={entry.country_code} subdivision={entry.subdivision} />
      </div>
      <div className="tab-card-content">
        <div className="tab-card-info">
          <div className="tab-card-name">
            <span>{entry.name}</span>
            {entry.isToday && <span className="tab-badge-today">Today</span>}
          </div>
          <div className="tab-card-meta">
            <span>{region ? `${entry.country} - ${region}` : entry.country}</span>
          </div>
          <div className="tab-card-meta">
            <Users size={14} aria-hidden="true" />
            <span className="tab-card-label">{peopleCountText(entry.userCount)}</span>
          </div>
          <div className="tab-card-meta">
            <Calendar size={14} aria-hidden="true" />
            <span>{holidayDateLine(entry)}</span>
          </div>
        </div>
      </div>
      {!entry.isToday && (
        <div className="tab-card-badge">
          <span className="tab-badge-days">{`in ${entry.daysUntil} ${entry.daysUntil === 1 ? 'day' : 'days'}`}</span>
        </div>
      )}
    </div>
  );
}

export function HolidaysTab({ holidays, users }: HolidaysTabProps) {
  // Rebuilt on every draw so that a view left open follows the calendar.
  const entries = buildHolidayEntries(holidays, users, calendarDateIn(now(), deviceTimeZone()));
  if (entries.length === 0) {
    return (
      <div className="tab-content">
        <div className="empty-state">
          <Gift size={48} className="empty-state-icon" aria-hidden="true" />
          <p>No upcoming holidays</p>
        </div>
      </div>
    );
  }
  const today = entries.filter((e) => e.isToday);
  const upcoming = entries.filter((e) => !e.isToday).slice(0, UPCOMING_SHOWN);
  return (
    <div className="tab-content">
      {today.length > 0 && (
        <div className="tab-card-list">
          {today.map((entry) => (
            <HolidayCard key={entry.id} entry={entry} />
          ))}
        </div>
      )}
      {upcoming.length > 0 && (
        <div className="tab-card-list">
          {today.length > 0 && (
            <div className="tab-section-divider">
              <h3 className="tab-section-title">Upcoming Holidays</h3>
            </div>
          )}
          {upcoming.map((entry) => (
            <HolidayCard key={entry.id} entry={entry} />
          ))}
        </div>
      )}
    </div>
  );
}
