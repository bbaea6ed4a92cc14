// The workspace view's strip of five tabs with wrap-around arrows at both ends. The active tab
// is centred by smooth scrolling whenever it changes.
import {
  Award,
  Cake,
  ChevronLeft,
  ChevronRight,
  Clock,
  Globe,
  type LucideIcon,
  PlaneTakeoff,
} from 'lucide-react';
import { useEffect, useRef } from 'react';
import type { TabId } from '../session/usage';
import '../style/frame-tabs.css';

export interface TabInfo {
  id: TabId;
  label: string;
  icon: LucideIcon;
}

export const TABS: readonly TabInfo[] = [
  { id: 'timezones', label: 'Timezones', icon: Globe },
  { id: 'holidays', label: 'Holidays', icon: PlaneTakeoff },
  { id: 'dst', label: 'DST', icon: Clock },
  { id: 'anniversaries', label: 'Anniversaries', icon: Award },
  { id: 'birthdays', label: 'Birthdays', icon: Cake },
];

/** The tab `step` places away from `current`, wrapping at both ends. */
export function neighbourTab(current: TabId, step: 1 | -1): TabId {
  const index = TABS.findIndex((tab) => tab.id === current);
  const next = (index + step + TABS.length) % TABS.length;
  return TABS[next].id;
}

/** The scroll position that centres a button of the strip (the browser keeps it in range). */
export function centredScrollLeft(
  buttonLeft: number,
  buttonWidth: number,
  stripWidth: number,
): number {
  return buttonLeft - stripWidth / 2 + buttonWidth / 2;
}

export interface TabStripProps {
  activeTab: TabId;
  /** A press on a tab that is not active. */
  onTabPress: (tab: TabId) => void;
  /** An arrow press: the neighbouring tab. */
  onTabStep: (tab: TabId) => void;
}

export function TabStrip({ activeTab, onTabPress, onTabStep }: TabStripProps) {
  const stripRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const strip = stripRef.current;
    const button = strip?.querySelector<HTMLElement>('.tab-button.active');
    if (!strip || !button || typeof strip.scrollTo !== 'function') return;
    strip.scrollTo({
      left: centredScrollLeft(button.offsetLeft, button.offsetWidth, strip.clientWidth),
      behavior: 'smooth',
    });
  }, [activeTab]);

  return (
    <div className="app-tabs-container">
      <button
        type="button"
        className="tab-scroll-button tab-scroll-left"
        aria-label="Scroll tabs left"
        onClick={() => onTabStep(neighbourTab(activeTab, -1))}
      >
        <ChevronLeft size={18} aria-hidden="true" />
      </button>
      <div className="app-tabs" ref={stripRef} role="tablist">
        {TABS.map(({ id, label, icon: Icon }) => {
          const active = id === activeTab;
          return (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={active}
              aria-label={label}
              className={active ? 'tab-button active' : 'tab-button'}
              onClick={() => {
                if (!active) onTabPress(id);
              }}
            >
              <Icon size={20} aria-hidden="true" />
              <span className="tab-button-label">{label}</span>
            </button>
          );
        })}
      </div>
      <button
        type="button"
        className="tab-scroll-button tab-scroll-right"
        aria-label="Scroll tabs right"
        onClick={() => onTabStep(neighbourTab(activeTab, 1))}
      >
        <ChevronRight size={18} aria-hidden="true" />
      </button>
    </div>
  );
}
