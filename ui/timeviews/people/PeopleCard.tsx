// The card shared by the anniversaries and birthdays tabs: avatar, name, an optional line,
// and a label with either today's badge or the days to go.
import type { ReactNode } from 'react';
import { Avatar } from '../../components/Avatar';
import { inDaysText } from './peopleEntries';

export interface PeopleCardProps {
  name: string;
  picture: string;
  isToday: boolean;
  daysUntil: number;
  label: string;
  todayBadge: string;
  /** A line under the name (the join date). */
  meta?: ReactNode;
}

export function PeopleCard({
  name,
  picture,
  isToday,
  daysUntil,
  label,
  todayBadge,
  meta,
}: PeopleCardProps) {
  return (
    <div className="tab-card-item">
      <div className="tab-card-content">
        <Avatar
          src={picture}
          name={name}
          size={40}
          className="tab-card-avatar"
          color={daysUntil <= 7 ? 'primary' : 'default'}
        />
        <div className="tab-card-info">
          <div className="tab-card-name">{isToday ? `${name} 🎉` : name}</div>
          {meta}
        </div>
      </div>
      <div className="tab-card-badge people-card-badge">
        {label !== '' && <span className="tab-card-label">{label}</span>}
        {isToday ? (
          <span className="tab-badge-today">{todayBadge}</span>
        ) : (
          <span className="tab-badge-days">{inDaysText(daysUntil)}</span>
        )}
      </div>
    </div>
  );
}
