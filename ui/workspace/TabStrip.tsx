// The workspace view's strip of five tabs with wrap-around arrows at both ends. The active tab
// is centred by smooth scrolling whenever it changes (at once where motion is reduced). From
// the keyboard the strip is one stop: the arrow keys, Home and End move to another tab.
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
import { type KeyboardEvent, useEffect, useRef } from 'react';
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

/** The id of a tab's button; the panel it controls is `TAB_PANEL_ID`. */
export function tabButtonId(tab: TabId): string {
  return `workspace-tab-${tab}`;
}

export const TAB_PANEL_ID = 'workspace-tab-panel';

/** The tab a key moves to from `current`, or null for a key the strip leaves alone. */
export function tabForKey(current: TabId, key: string): TabId | null {
  switch (key) {
    case 'ArrowRight':
      return neighbourTab(current, 1);
    case 'ArrowLeft':
      return neighbourTab(current, -1);
    case 'Home':
      return TABS[0].id;
    case 'End':
      return TABS[TABS.length - 1].id;
    default:
      return null;
  }
}

function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-reduced-motion: reduce)').matches
    : false;
}

export interface TabStripProps {
  activeTab: TabId;
  /** A press on a tab that is not active. */
  onTabPress: (tab: TabId) => void;
  /** An arrow press (on screen or on the keyboard): another tab. */
  onTabStep: (tab: TabId) => void;
}

export function TabStrip({ activeTab, onTabPress, onTabStep }: TabStripProps) {
  const stripRef = useRef<HTMLDivElement>(null);
  // Set by a key in the strip: the newly active tab takes the focus once it is drawn.
  const focusActive = useRef(false);

  useEffect(() => {
    const strip = stripRef.current;
    const button = strip?.querySelector<HTMLElement>('.tab-button.active');
    if (focusActive.current) {
      focusActive.current = false;
      button?.focus({ preventScroll: true });
    }
    if (!strip || !button || typeof strip.scrollTo !== 'function') return;
    strip.scrollTo({
      left: centredScrollLeft(button.offsetLeft, button.offsetWidth, strip.clientWidth),
      behavior: prefersReducedMotion() ? 'auto' : 'smooth',
    });
  }, [activeTab]);

  const onKeyDown = (event: KeyboardEvent) => {
    const next = tabForKey(activeTab, event.key);
    if (next === null) return;
    event.preventDefault();
    focusActive.current = true;
    onTabStep(next);
  };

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
      <div
        className="app-tabs"
        ref={stripRef}
        role="tablist"
        aria-label="Workspace views"
        onKeyDown={onKeyDown}
      >
        {TABS.map(({ id, label, icon: Icon }) => {
          const active = id === activeTab;
          return (
            <button
              key={id}
              type="button"
              role="tab"
              id={tabButtonId(id)}
              aria-selected={active}
              aria-controls={active ? TAB_PANEL_ID : undefined}
              tabIndex={active ? 0 : -1}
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
