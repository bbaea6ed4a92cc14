// The workspace view's own state: the active tab, whether the time panel and the
// time-zone list's add-search are open, and the clock or chart view. The workspace view,
// the time-zone list and the main view's footer all read and change it here.
import { action, makeObservable, observable } from 'mobx';
import type { TabId } from '../session/usage';
import type { ViewMode } from '../timeviews/zonelist';

export class WorkspaceUiStore {
  activeTab: TabId = 'timezones';
  timePanelOpen = false;
  viewMode: ViewMode = 'clock';
  addSearchOpen = false;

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
  }

  closeTimePanel(): void {
    this.timePanelOpen = false;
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
  }
}
