// The update centre: a modal overlay over the signed-in views where the user
// checks for a newer version and installs it. Opening it starts a check. Its
// state outlives closing it (the app root keeps it mounted while signed in);
// closing cancels nothing, and a check or installation still running goes on
// and updates the state. Open, it holds the keyboard focus (Tab cycles inside it), its
// changes are announced, and Escape closes it.
import { LoaderCircle, RefreshCw, X } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { keepTabInside, useLayer } from '../components/layers';
import '../style/update-center.css';
import {
  type InstallProgress,
  type UpdateInfo,
  checkForUpdates,
  describeUpdateError,
  installUpdate,
  nextProgress,
} from './updater';

export interface UpdateCenterProps {
  isOpen: boolean;
  onClose: () => void;
}

export const DEFAULT_UPDATE_NOTES = 'Minor bug fixes and improvements';
export const PACKAGE_MANAGER_TEXT =
  'Quorlan was installed by your package manager: the update comes from there.';

export type UpdateCenterState =
  | { status: 'idle' }
  | { status: 'checking' }
  | { status: 'up-to-date' }
  | { status: 'available'; version: string; notes: string; update: UpdateInfo }
  | { status: 'error'; message: string; detail?: string; hint?: string };

function errorState(prefix: string, failure: unknown): UpdateCenterState {
  const { message, detail, hint } = describeUpdateError(failure);
  return { status: 'error', message: prefix + message, detail: detail || undefined, hint };
}

export function UpdateCenter({ isOpen, onClose }: UpdateCenterProps) {
  const [state, setState] = useState<UpdateCenterState>({ status: 'idle' });
  const [installing, setInstalling] = useState(false);
  const [progress, setProgress] = useState<InstallProgress | null>(null);
  const cardRef = useRef<HTMLDivElement>(null);
  const closeRef = useRef<HTMLButtonElement>(null);
  useLayer(isOpen, onClose, { container: cardRef });

  useEffect(() => {
    if (isOpen) closeRef.current?.focus();
  }, [isOpen]);

  // Checks are never cancelled: when two overlap, the last to finish wins.
  const check = useCallback(async () => {
    setState({ status: 'checking' });
    try {
      const update = await checkForUpdates();
      if (!update) {
        setState({ status: 'up-to-date' });
      } else {
        setState({
          status: 'available',
          version: update.version,
          notes: update.body || DEFAULT_UPDATE_NOTES,
          update,
        });
      }
    } catch (failure) {
      setState(errorState('Failed to check for updates: ', failure));
    }
  }, []);

  useEffect(() => {
    if (isOpen) void check();
  }, [isOpen, check]);

  const install = async () => {
    if (state.status !== 'available' || state.update.packageManaged) return;
    setInstalling(true);
    setProgress(null);
    try {
      // On success the app restarts and this view goes with it.
      await installUpdate(state.update, (event) =>
        setProgress((previous) => nextProgress(previous, event)),
      );
    } catch (failure) {
      setState(errorState('Failed to install update: ', failure));
    } finally {
      setInstalling(false);
      setProgress(null);
    }
  };

  if (!isOpen) return null;

  const checking = state.status === 'checking';
  return (
    <div className="update-center-overlay">
      <div
        ref={cardRef}
        className="update-center-card"
        onKeyDown={(event) => keepTabInside(event, cardRef.current)}
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-center-title"
      >
        <div className="update-center-header">
          <h2 id="update-center-title">Check for updates</h2>
          <button
            ref={closeRef}
            type="button"
            className="update-center-close"
            aria-label="Close update view"
            onClick={onClose}
          >
            <X size={16} aria-hidden="true" />
          </button>
        </div>

        <div className="update-center-body" aria-live="polite">
          <StatusContent state={state} />
          {installing && <ProgressContent progress={progress} />}
        </div>

        <div className="update-center-actions">
          <button
            type="button"
            className="update-center-secondary"
            disabled={checking || installing}
            onClick={() => void check()}
          >
            <RefreshCw size={14} aria-hidden="true" className={checking ? 'spinning' : undefined} />
            Check again
          </button>
          {state.status === 'available' && !state.update.packageManaged && (
            <button
              type="button"
              className="update-center-primary"
              disabled={installing}
              onClick={() => void install()}
            >
              {installing ? (
                <>
                  <LoaderCircle size={14} aria-hidden="true" className="spinning" />
                  Installing...
                </>
              ) : (
                'Install update'
              )}
            </button>
          )}
        </div>
      </div>
    </div>
  );
}

function StatusContent({ state }: { state: UpdateCenterState }) {
  switch (state.status) {
    case 'idle':
      return null;
    case 'checking':
      return (
        <div className="update-center-row">
          <LoaderCircle size={16} aria-hidden="true" className="spinning" />
          <span>Checking for updates...</span>
        </div>
      );
    case 'up-to-date':
      return <p>You are running the latest version.</p>;
    case 'available':
      return (
        <>
          <p>
            Version <strong>{state.version}</strong> is available.
          </p>
          <div className="update-center-notes">{state.notes}</div>
          {state.update.packageManaged && (
            <p className="update-center-hint">{PACKAGE_MANAGER_TEXT}</p>
          )}
        </>
      );
    case 'error':
      return (
        <>
          <p className="update-center-error">{state.message}</p>
          {state.hint && <p className="update-center-hint">{state.hint}</p>}
          {state.detail && (
            // It scrolls when long: focusable, so that keys can scroll it too.
            <pre className="update-center-detail" tabIndex={0} role="region" aria-label="Details">
              {state.detail}
            </pre>
          )}
        </>
      );
  }
}

const MIB = 1024 * 1024;

function sizeText(bytes: number): string {
  return bytes >= MIB ? `${(bytes / MIB).toFixed(1)} MB` : `${Math.round(bytes / 1024)} KB`;
}

/** The download bar while the archive arrives, then "Installing…" until the host answers.
 * It sits in the update centre's live region: the phases are announced, the running byte
 * counts (aria-live off) are not. */
export function ProgressContent({ progress }: { progress: InstallProgress | null }) {
  if (progress?.phase === 'installing') {
    return (
      <div className="update-center-progress">
        <div className="update-center-row">
          <LoaderCircle size={14} aria-hidden="true" className="spinning" />
          <span>Installing…</span>
        </div>
      </div>
    );
  }
  const total = progress?.total ?? null;
  const received = progress?.received ?? 0;
  if (total === null) {
    return (
      <div className="update-center-progress">
        <div
          className="update-center-bar indeterminate"
          role="progressbar"
          aria-label="Download progress"
        >
          <div className="update-center-bar-fill" />
        </div>
        <span className="update-center-progress-text">
          Downloading…<span aria-live="off">{received > 0 ? ` ${sizeText(received)}` : ''}</span>
        </span>
      </div>
    );
  }
  const done = Math.min(received, total);
  const percent = Math.round((done / total) * 100);
  return (
    <div className="update-center-progress">
      <div
        className="update-center-bar"
        role="progressbar"
        aria-label="Download progress"
        aria-valuemin={0}
        aria-valuemax={total}
        aria-valuenow={done}
        aria-valuetext={`${percent}%`}
      >
        <div className="update-center-bar-fill" style={{ width: `${percent}%` }} />
      </div>
      <span className="update-center-progress-text">
        Downloading…{' '}
        <span aria-live="off">
          {sizeText(done)} of {sizeText(total)} ({percent}%)
        </span>
      </span>
    </div>
  );
}
