// The update centre: a modal overlay over the signed-in views where the user
// checks for a newer version and installs it. Opening it starts a check. Its
// state outlives closing it (the app root keeps it mounted while signed in);
// closing cancels nothing, and a check or installation still running goes on
// and updates the state.
import { LoaderCircle, RefreshCw, X } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import '../style/update-center.css';
import { checkForUpdates, describeUpdateError, installUpdate, type UpdateInfo } from './updater';

export interface UpdateCenterProps {
  isOpen: boolean;
  onClose: () => void;
}

export const DEFAULT_UPDATE_NOTES = 'Minor bug fixes and improvements';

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
    if (state.status !== 'available') return;
    setInstalling(true);
    try {
      // On success the app restarts and this view goes with it.
      await installUpdate(state.update);
    } catch (failure) {
      setState(errorState('Failed to install update: ', failure));
    } finally {
      setInstalling(false);
    }
  };

  if (!isOpen) return null;

  const checking = state.status === 'checking';
  return (
    <div className="update-center-overlay">
      <div
        className="update-center-card"
        role="dialog"
        aria-modal="true"
        aria-labelledby="update-center-title"
      >
        <div className="update-center-header">
          <h2 id="update-center-title">Check for updates</h2>
          <button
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
          {state.status === 'available' && (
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
        </>
      );
    case 'error':
      return (
        <>
          <p className="update-center-error">{state.message}</p>
          {state.hint && <p className="update-center-hint">{state.hint}</p>}
          {state.detail && <pre className="update-center-detail">{state.detail}</pre>}
        </>
      );
  }
}
