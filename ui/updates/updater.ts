// The page's side of self-updating: the host's updater does the network,
// signature and installation work; these functions drive it and log.
import { HostError, type HostErrorCode, describeError } from '../errors';
import { checkUpdate, downloadAndInstallUpdate, relaunch } from '../shell';
import type { DownloadEvent, UpdateCheckResult } from '../shell';

export type UpdateInfo = UpdateCheckResult;

export const AUTO_UPDATE_DELAY_MS = 5000;

/** An UpdateInfo when a newer release exists, null when up to date. */
export async function checkForUpdates(): Promise<UpdateInfo | null> {
  console.log('🔍 Checking for updates...');
  const update = await checkUpdate();
  if (update) {
    console.log('✨ Update available:', {
      version: update.version,
      currentVersion: update.currentVersion,
      date: update.date,
      body: update.body,
    });
    return update;
  }
  console.log('✅ App is up to date');
  return null;
}

export function restartApp(): Promise<void> {
  return relaunch();
}

/** Downloads, verifies and installs the update, then restarts the app. */
export async function installUpdate(
  update: UpdateInfo,
  onProgress?: (event: DownloadEvent) => void,
): Promise<void> {
  console.log('⬇️ Downloading and installing update...');
  await downloadAndInstallUpdate(update.rid, onProgress);
  console.log('✅ Update installed! Restarting app...');
  await restartApp();
}

/**
 * Schedules one automatic check 5 s from now; it only logs. `onRun` is told when the check
 * starts. Returns its cancel.
 */
export function setupAutoUpdate(onRun?: () => void): () => void {
  console.log('Setting up auto-updater');
  const timer = setTimeout(() => {
    onRun?.();
    console.log('Checking for updates');
    checkForUpdates().catch((error: unknown) => {
      console.debug('Auto-update check failed:', error);
    });
  }, AUTO_UPDATE_DELAY_MS);
  return () => clearTimeout(timer);
}

/**
 * The automatic checks scheduled and not yet started (one per token record of a session),
 * cancelled together at sign-out. A check leaves once it starts, so a session that refreshes
 * its tokens all day holds none of the checks it already ran.
 */
export class AutoUpdateChecks {
  private readonly waiting = new Set<() => void>();

  schedule(): void {
    const cancel = setupAutoUpdate(() => this.waiting.delete(cancel));
    this.waiting.add(cancel);
  }

  cancelAll(): void {
    for (const cancel of this.waiting) cancel();
    this.waiting.clear();
  }

  /** How many checks wait to start. */
  get pending(): number {
    return this.waiting.size;
  }
}

export interface UpdateErrorDescription {
  message: string;
  detail: string;
  hint?: string;
}

const HINTS: Partial<Record<HostErrorCode, string>> = {
  bad_signature: 'The installer signature may be missing or does not match the updater pubkey.',
  bad_release:
    'The update API response format likely does not match the release JSON the updater expects.',
};
const MISSING_INSTALLER =
  'The installer URL in the update response may be incorrect or not publicly reachable.';

/** What the host's updater said went wrong, with a hint chosen by the failure's code. */
function hintFor(failure: unknown): string | undefined {
  if (!(failure instanceof HostError)) return undefined;
  if (failure.code === 'not_found' && failure.op === 'updater.download_and_install') {
    return MISSING_INSTALLER;
  }
  return HINTS[failure.code];
}

/** Message, detail and an optional hint for showing an updater failure. */
export function describeUpdateError(failure: unknown): UpdateErrorDescription {
  const description: UpdateErrorDescription = describeError(failure, 'Unknown updater error');
  const hint = hintFor(failure);
  if (hint) description.hint = hint;
  return description;
}

/** How far an installation has come, as the update centre shows it. */
export type InstallProgress =
  { phase: 'downloading'; received: number; total: number | null } | { phase: 'installing' };

/** The progress after one of the updater's events; unknown or broken events change nothing. */
export function nextProgress(
  previous: InstallProgress | null,
  event: DownloadEvent | null | undefined,
): InstallProgress | null {
  if (!event || typeof event !== 'object') return previous;
  switch (event.event) {
    case 'Started': {
      const length = event.contentLength;
      const total =
        typeof length === 'number' && Number.isFinite(length) && length > 0 ? length : null;
      return { phase: 'downloading', received: 0, total };
    }
    case 'Progress': {
      const chunk = event.chunkLength;
      if (typeof chunk !== 'number' || !Number.isFinite(chunk) || chunk < 0) return previous;
      const base =
        previous?.phase === 'downloading'
          ? previous
          : { phase: 'downloading' as const, received: 0, total: null };
      return { ...base, received: base.received + chunk };
    }
    case 'Finished':
      return { phase: 'installing' };
    default:
      return previous;
  }
}
