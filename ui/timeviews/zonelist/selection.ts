// The chosen members and zones a list falls back to when its props do not hand them in.
// The app layer provides its workspace store here, so the list needs no import of it.
import { createContext } from 'react';
import type { UserId } from '../records';

export interface WorkspaceSelectionSource {
  readonly selectedUsers: ReadonlySet<UserId>;
  readonly selectedTimezones: ReadonlySet<string>;
  toggleUser(userId: UserId): void;
  toggleTimezone(zone: string): void;
}

export const WorkspaceSelectionContext = createContext<WorkspaceSelectionSource | null>(null);
