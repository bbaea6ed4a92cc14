// What a people tab shows when nobody has a date to show.
import { Calendar } from 'lucide-react';
import '../../style/tabs.css';

export interface EmptyTabProps {
  title: string;
  subtitle: string;
}

export function EmptyTab({ title, subtitle }: EmptyTabProps) {
  return (
    <div className="tab-content">
      <div className="empty-state">
        <Calendar size={32} className="empty-state-icon" aria-hidden="true" />
        <h3 className="empty-state-title">{title}</h3>
        <div className="empty-state-subtitle">{subtitle}</div>
      </div>
    </div>
  );
}
