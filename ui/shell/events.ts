import type { ShellEventName, Unsubscribe } from './types';

type Listener = (payload: unknown) => void;

/** Fan-out of host notifications to the page's subscribers. */
export class ShellEventHub {
  private readonly listeners = new Map<string, Set<Listener>>();

  on(event: ShellEventName, listener: Listener): Unsubscribe {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  }

  dispatch(event: string, payload: unknown): void {
    const set = this.listeners.get(event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(payload);
      } catch (error) {
        console.error(`Shell event handler for "${event}" failed:`, error);
      }
    }
  }
}

declare global {
  interface Window {
    /** Installed by the page; the host evaluates it to deliver notifications. */
    __quorlanDispatch?: (name: string, payload?: unknown) => void;
  }
}

/** Routes the host's `window.__quorlanDispatch(name, payload)` calls to a hub. */
export function installDispatch(hub: ShellEventHub, target: Window = window): void {
  target.__quorlanDispatch = (name, payload) => hub.dispatch(name, payload);
}
