// Work anniversaries of everybody with a join date: today's first, then the nearest.
import { Calendar } from 'lucide-react';
import { deviceTimeZone, nowMs } from '../../clock';
import type { User } from '../../api/records';
import { EmptyTab } from './EmptyTab';
import { PeopleCard } from './PeopleCard';
import {
  anniversaryLabel,
  buildAnniversaryEntries,
  countMissingJoinDates,
  joinDateText,
  teamMembersText,
} from './peopleEntries';
import '../../style/tabs.css';

export interface AnniversariesTabProps {
  /** The workspace's people (read: `id`, names, picture, `join_date`). */
  users: readonly User[];
}

export function AnniversariesTab({ users }: AnniversariesTabProps) {
  // Rebuilt on every draw so that a view left open follows the calendar.
  const entries = buildAnniversaryEntries(users, { nowMs: nowMs(), zone: deviceTimeZone() });
  if (entries.length === 0) {
    const missing = countMissingJoinDates(users);
    return missing > 0 ? (
      <EmptyTab
        title="No upcoming work anniversaries found"
        subtitle={`${teamMembersText(missing)} missing join date information`}
      />
    ) : (
      <EmptyTab
        title="No upcoming work anniversaries"
        subtitle="Add team members to see their anniversaries"
      />
    );
  }
  return (
    <div className="tab-content">
      <div className="tab-card-list">
        {entries.map((entry, index) => (
          <PeopleCard
            key={`${String(entry.id)}#${index}`}
            name={entry.name}
            picture={entry.image_32}
            isToday={entry.isAnniversaryToday}
            daysUntil={entry.daysUntil}
            label={anniversaryLabel(entry.yearsAtCompany, entry.isAnniversaryToday)}
            todayBadge={entry.yearsAtCompany === 0 ? '🎉 First Day!' : '🎊 Today!'}
            meta={
              <div className="tab-card-meta">
                <Calendar size={12} aria-hidden="true" />
                <span>{joinDateText(entry.joinDate)}</span>
              </div>
            }
          />
        ))}
      </div>
    </div>
  );
}
