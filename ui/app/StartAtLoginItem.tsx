// The user menu's "Start at login" switch. It is offered where the host has the
// get_start_at_login command (the freedesktop autostart entry on Linux): a host without it
// rejects the command and the switch stays away. It shows the host's current state and any
// failure in words, announced in the live region its menu gives it.
import { Power } from 'lucide-react';
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { describeError } from '../errors';
import { invokeCommand, parseHostFlag, setStartAtLogin } from '../shell';

type State =
  { kind: 'hidden' } | { kind: 'ready'; enabled: boolean; busy: boolean; error: string | null };

function messageOf(error: unknown): string {
  return describeError(error, 'unknown error').message;
}

export interface StartAtLoginItemProps {
  /** A live region outside the menu where a failure is announced too. */
  announcer?: HTMLElement | null;
}

export function StartAtLoginItem({ announcer = null }: StartAtLoginItemProps) {
  const [state, setState] = useState<State>({ kind: 'hidden' });

  useEffect(() => {
    let live = true;
    (async () => {
      let answer: string;
      try {
        answer = await invokeCommand('get_start_at_login');
      } catch {
        return; // no such command here: the platform has no start-at-login setting
      }
      if (!live) return;
      try {
        setState({ kind: 'ready', enabled: parseHostFlag(answer), busy: false, error: null });
      } catch (error) {
        setState({
          kind: 'ready',
          enabled: false,
          busy: false,
          error: `Could not read the start-at-login setting: ${messageOf(error)}`,
        });
      }
    })();
    return () => {
      live = false;
    };
  }, []);

  if (state.kind === 'hidden') return null;
  const ready = state;
  const enabled = ready.enabled;

  const toggle = async () => {
    if (ready.busy) return;
    const wanted = !ready.enabled;
    setState({ ...ready, busy: true, error: null });
    try {
      const now = await setStartAtLogin(wanted);
      setState({ kind: 'ready', enabled: now, busy: false, error: null });
    } catch (error) {
      setState({
        kind: 'ready',
        enabled: ready.enabled,
        busy: false,
        error: `Could not ${wanted ? 'turn on' : 'turn off'} Start at login: ${messageOf(error)}`,
      });
    }
  };

  return (
    <>
      <button
        type="button"
        role="menuitemcheckbox"
        aria-checked={enabled}
        className={
          enabled ? 'user-menu-item start-at-login active' : 'user-menu-item start-at-login'
        }
        disabled={ready.busy}
        onClick={() => void toggle()}
      >
        <Power size={16} aria-hidden="true" />
        <span>Start at login</span>
        <span className="user-menu-switch" aria-hidden="true">
          {enabled ? 'On' : 'Off'}
        </span>
      </button>
      {ready.error && <div className="user-menu-error">{ready.error}</div>}
      {ready.error && announcer && createPortal(ready.error, announcer)}
    </>
  );
}
