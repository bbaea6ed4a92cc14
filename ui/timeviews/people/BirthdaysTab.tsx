// The five nearest birthdays of the workspace's people.
import { Calendar } from 'lucide-react';
import { deviceTimeZone, nowMs } from '../../clock';
import type { User } from '../../api/endpoints';
import { PeopleCard } from './PeopleCard';
import { buildBirthdayEntries, countMissingBirthdays, teamMembersText } from './peopleEntries';
import '../../style/tabs.css';

export interface BirthdaysTabProps {
  /** The workspace's people (read: `id`, names, picture, `birthday_day`, `birthday_month`). */
  users: readonly User[];
}

const BIRTHDAYS_SHOWN = 5;

export function BirthdaysTab({ users }: BirthdaysTabProps) {
  // Rebuilt on every draw so that a view left open follows the calendar.
  const entries = buildBirthdayEntries(users, { nowMs: nowMs(), zone: deviceTimeZone() });
  if (entries.length === 0) {
    const missing = countMissingBirthdays(users);
    return (
      <div className="tab-content">
        <div className="empty-state">
          <Calendar size={32} className="empty-state-icon" aria-hidden="true" />
          <h3 className="empty-state-title">
            {missing > 0 ? 'No upcoming birthdays found' : 'No upcoming birthdays'}
          </h3>
          <div className="empty-state-subtitle">
            {missing > 0
              ? `${teamMembersText(missing)} missing birthday information`
              : 'Add team members to see their birthdays'}
          </div>
        </div>
      </div>
    );
  }
  return (
    <div className="tab-content">
      <div className="tab-card-list">
        {entries.slice(0, BIRTHDAYS_SHOWN).map((entry, index) => (
          <PeopleCard
            key={`${String(entry.id)}#${index}`}
            name={entry.name}
            picture={entry.image_32}
            isToday={entry.isBirthdayToday}
            daysUntil={entry.daysUntil}
            label={entry.birthday}
            todayBadge="🎂 Today!"
          />
        ))}
      </div>
    </div>
  );
}
