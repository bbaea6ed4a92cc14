// The workspace view's own state: the active tab, whether the time panel and the
// time-zone list's add-search are open, and the clock or chart view. The workspace view,
// the time-zone list and the main view's footer all read and change it here, and the time
// panel's one-line answer to the shared-hour buttons and Copy.
import { action, makeObservable, observable, runInAction } from 'mobx';
import { describeError } from '../errors';
import type { TabId } from '../session/usage';
import { copyText } from '../shell';
import type { ViewMode } from '../timeviews/zonelist';

/** What the time panel says after its shared-hour buttons or Copy. */
export const NO_SHARED_HOUR_AHEAD = 'No shared working hour in the next 14 days';
export const NO_SHARED_HOUR_BEFORE = 'No shared working hour in the past 14 days';
export function copiedText(lines: number): string {
  return lines === 1 ? 'Copied 1 line' : `Copied ${lines} lines`;
}

export class WorkspaceUiStore {
  activeTab: TabId = 'timezones';
  timePanelOpen = false;
  viewMode: ViewMode = 'clock';
  addSearchOpen = false;
  /** The time panel's one line about shared hours, or null. */
  sharedHourNotice: string | null = null;
  /** Counts Copy presses, so that a late answer of an earlier one says nothing. */
  private copyGeneration = 0;

  constructor() {
    makeObservable(this, {
      activeTab: observable,
      timePanelOpen: observable,
      viewMode: observable,
      addSearchOpen: observable,
      setActiveTab: action,
      toggleTimePanel: action,
      closeTimePanel: action,
      setViewMode: action,
      setAddSearchOpen: action,
      sharedHourNotice: observable,
      setSharedHourNotice: action,
      copySharedHour: action,
      reset: action,
    });
  }

  /** Another tab closes the list, and its add-search with it. */
  setActiveTab(tab: TabId): void {
    this.activeTab = tab;
    if (tab !== 'timezones') this.addSearchOpen = false;
  }

  toggleTimePanel(): void {
    this.timePanelOpen = !this.timePanelOpen;
    this.sharedHourNotice = null;
  }

  closeTimePanel(): void {
    this.timePanelOpen = false;
    this.sharedHourNotice = null;
  }

  setSharedHourNotice(notice: string | null): void {
    this.sharedHourNotice = notice;
  }

  /** Puts the lines on the system clipboard through the host; the panel says how it went. */
  async copySharedHour(lines: readonly string[]): Promise<void> {
    const generation = ++this.copyGeneration;
    let notice: string;
    try {
      await copyText(lines.join('\n'));
      notice = copiedText(lines.length);
    } catch (error) {
      console.error('Failed to copy:', error);
      notice = describeError(error, 'Could not copy').message;
    }
    runInAction(() => {
      if (generation === this.copyGeneration) this.sharedHourNotice = notice;
    });
  }

  setViewMode(mode: ViewMode): void {
    this.viewMode = mode;
  }

  setAddSearchOpen(open: boolean): void {
    this.addSearchOpen = open;
  }

  /** A new workspace view (and sign-out) starts on "timezones", in the clock view, all closed. */
  reset(): void {
    this.activeTab = 'timezones';
    this.timePanelOpen = false;
    this.viewMode = 'clock';
    this.addSearchOpen = false;
    this.sharedHourNotice = null;
    this.copyGeneration++;
  }
}
