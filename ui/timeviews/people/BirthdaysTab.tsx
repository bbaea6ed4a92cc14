// The five nearest birthdays of the workspace's people.
import { deviceTimeZone, nowMs } from '../../clock';
import type { User } from '../../api/records';
import { EmptyTab } from './EmptyTab';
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
    return missing > 0 ? (
      <EmptyTab
        title="No upcoming birthdays found"
        subtitle={`${teamMembersText(missing)} missing birthday information`}
      />
    ) : (
      <EmptyTab title="No upcoming birthdays" subtitle="Add team members to see their birthdays" />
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
