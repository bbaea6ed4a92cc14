// The selected workspace's loaded records: its people, DST transitions, holidays and
// working hours. The workspace view asks for a load and shows the result; the footer and
// the date picker observe the same store. A generation counter, bumped by every load and by sign-out, drops late answers.
import { action, computed, makeObservable, observable, observableRef } from 'mobx';
import type { ServiceEndpoints } from '../api/endpoints';
import { nowMs } from '../clock';
import { describeError } from '../errors';
import type {
  DstData,
  HolidayData,
  Identifier,
  User,
  UserWorkingHours,
  WorkspaceUsers,
  ZoneWorkingHours,
} from '../api/records';

export interface WorkspaceRecords {
  usersPayload: WorkspaceUsers;
  dstData: DstData;
  holidaysData: HolidayData;
  timezoneWorkingHours: ZoneWorkingHours[];
  userWorkingHours: UserWorkingHours[];
  currentUserId: Identifier | null;
}

/** The endpoints a load reads; tests hand in their own. */
export type WorkspaceRecordsSource = ServiceEndpoints;

function isSetId(id: unknown): id is Identifier {
  return (
    (typeof id === 'number' && id !== 0 && Number.isFinite(id)) ||
    (typeof id === 'string' && id !== '')
  );
}

/** The payload's users, each marked `is_favorited` when its id is among the favourites (strictly). */
export function usersWithFavourites(payload: WorkspaceUsers | null | undefined): User[] {
  if (!payload) return [];
  const users = Array.isArray(payload.users) ? payload.users : [];
  const favourites = Array.isArray(payload.favorited_user_ids) ? payload.favorited_user_ids : [];
  return users.map((user) => ({ ...user, is_favorited: favourites.includes(user?.id) }));
}

function errorText(error: unknown): string {
  return describeError(error, 'Failed to load workspace data').message;
}

export class WorkspaceRecordsStore {
  /** The workspace the records below belong to (or are being loaded for). */
  workspaceId: Identifier | null = null;
  data: WorkspaceRecords | null = null;
  loading = false;
  error: string | null = null;
  /** When the last load ended (clock milliseconds), with records or an error; null before. */
  finishedAt: number | null = null;
  /** When the records in `data` arrived (clock milliseconds); null while there are none. */
  loadedAt: number | null = null;

  private generation = 0;
  private readonly source: WorkspaceRecordsSource;

  constructor(source: WorkspaceRecordsSource) {
    this.source = source;
    makeObservable<WorkspaceRecordsStore, 'finish'>(this, {
      workspaceId: observable,
      data: observableRef,
      loading: observable,
      error: observable,
      finishedAt: observable,
      loadedAt: observable,
      users: computed,
      dstData: computed,
      holidaysData: computed,
      load: action,
      finish: action,
      clear: action,
      reloadIfOlderThan: action,
      reloadIfFailed: action,
    });
  }

  get users(): User[] {
    return usersWithFavourites(this.data?.usersPayload);
  }

  get dstData(): DstData | null {
    return this.data?.dstData ?? null;
  }

  get holidaysData(): HolidayData | null {
    return this.data?.holidaysData ?? null;
  }

  /** True while the records shown are not yet those of `workspaceId`. */
  isPending(workspaceId: Identifier): boolean {
    return this.loading || this.workspaceId !== workspaceId;
  }

  /** True when the records of `workspaceId` are loaded, without error, with a users payload. */
  isReady(workspaceId: Identifier): boolean {
    return !this.isPending(workspaceId) && this.error === null && Boolean(this.data?.usersPayload);
  }

  /**
   * True when the view shows records of `workspaceId`: those loaded without error, or, while the
   * machine is offline, any of that workspace at hand, even while a newer load runs or after it
   * failed (nothing shown is taken away for want of a network).
   */
  showsRecords(workspaceId: Identifier, offline: boolean): boolean {
    if (!offline) return this.isReady(workspaceId);
    return this.workspaceId === workspaceId && Boolean(this.data?.usersPayload);
  }

  /** Loads one workspace's records; a newer load or sign-out makes this one store nothing. */
  async load(workspaceId: Identifier): Promise<void> {
    const generation = ++this.generation;
    if (this.workspaceId !== workspaceId) {
      this.data = null;
      this.loadedAt = null;
    }
    this.workspaceId = workspaceId;
    this.loading = true;
    this.error = null;
    const stale = () => generation !== this.generation;
    try {
      const me = await this.source.getCurrentUser();
      if (stale()) return;
      const [usersPayload, dstData, holidaysData, zoneHours, userHours] = await Promise.all([
        this.source.getWorkspaceUsers(workspaceId),
        this.source.getDstTransitions(workspaceId),
        this.source.getHolidays(workspaceId),
        this.source.getZoneWorkingHours(workspaceId),
        this.source.getUserWorkingHours(workspaceId),
      ]);
      if (stale()) return;
      this.finish(generation, {
        usersPayload,
        dstData,
        holidaysData,
        timezoneWorkingHours: Array.isArray(zoneHours) ? zoneHours : [],
        userWorkingHours: Array.isArray(userHours) ? userHours : [],
        currentUserId: isSetId(me?.id) ? me.id : (usersPayload?.current_user_id ?? null),
      });
    } catch (failure) {
      if (stale()) return;
      this.finish(generation, null, errorText(failure));
    }
  }

  private finish(generation: number, data: WorkspaceRecords | null, error: string | null = null) {
    if (generation !== this.generation) return;
    this.finishedAt = nowMs();
    if (data) {
      this.data = data;
      this.loadedAt = this.finishedAt;
    }
    this.error = error;
    this.loading = false;
  }

  /**
   * Loads the shown workspace again when its last load ended more than `maxAgeMs` ago (and
   * none is under way); true when it started one.
   */
  reloadIfOlderThan(maxAgeMs: number): boolean {
    const workspaceId = this.workspaceId;
    if (workspaceId === null || this.loading) return false;
    if (this.finishedAt !== null && nowMs() - this.finishedAt <= maxAgeMs) return false;
    void this.load(workspaceId);
    return true;
  }

  /**
   * Loads the shown workspace again when its last load failed (and none is under way); true when
   * it started one.
   */
  reloadIfFailed(): boolean {
    const workspaceId = this.workspaceId;
    if (workspaceId === null || this.loading || this.error === null) return false;
    void this.load(workspaceId);
    return true;
  }

  /** Sign-out or leaving the workspace view: drops the records and any load under way. */
  clear(): void {
    this.generation += 1;
    this.finishedAt = null;
    this.loadedAt = null;
    this.workspaceId = null;
    this.data = null;
    this.loading = false;
    this.error = null;
  }
}
