// The page's open layers: menus, pickers, panels and dialogs that Escape closes. Escape
// closes the one opened last and nothing else; with none open the page leaves the key
// alone, and the host then hides the popover. A layer that closes while the focus is in it
// (or lost with its elements) gives the focus back to the control that opened it.
import { type RefObject, useEffect, useRef } from 'react';

interface Layer {
  close: () => void;
}

const open: Layer[] = [];
let listening = false;

function onKeyDown(event: KeyboardEvent): void {
  if (event.key !== 'Escape' || event.defaultPrevented) return;
  if (event.ctrlKey || event.altKey || event.metaKey || event.shiftKey) return;
  const top = open.at(-1);
  if (top === undefined) return;
  event.preventDefault();
  top.close();
}

function listen(): void {
  if (listening) return;
  listening = true;
  document.addEventListener('keydown', onKeyDown);
}

/** How many layers are open now (for tests). */
export function openLayerCount(): number {
  return open.length;
}

/** Whether the focus is nowhere in particular or inside `container`. */
function focusIsLost(container: HTMLElement | null): boolean {
  const active = document.activeElement;
  return (
    active === null ||
    active === document.body ||
    !active.isConnected ||
    (container !== null && container.contains(active))
  );
}

export interface LayerOptions {
  /** The layer's element: focus in it counts as focus in the layer. */
  container?: RefObject<HTMLElement | null>;
  /** Where the focus returns; by default the element that had it when the layer opened. */
  opener?: RefObject<HTMLElement | null>;
}

/**
 * Makes an open thing a layer while `isOpen`: Escape calls `close`, and once it is closed the
 * focus goes back to its opener if nothing else took it.
 */
export function useLayer(isOpen: boolean, close: () => void, options: LayerOptions = {}): void {
  const latest = useRef({ close, options });
  latest.current = { close, options };

  useEffect(() => {
    if (!isOpen) return;
    listen();
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const layer: Layer = { close: () => latest.current.close() };
    open.push(layer);
    return () => {
      const index = open.indexOf(layer);
      if (index >= 0) open.splice(index, 1);
      const { container, opener } = latest.current.options;
      if (!focusIsLost(container?.current ?? null)) return;
      const target = opener?.current ?? before;
      if (target?.isConnected) target.focus();
    };
  }, [isOpen]);
}

const FOCUSABLE =
  'button:not([disabled]), [href], input:not([disabled]), [tabindex]:not([tabindex="-1"])';

/** Keeps Tab and Shift+Tab inside `container` (a modal dialog). */
export function keepTabInside(event: React.KeyboardEvent, container: HTMLElement | null): void {
  if (event.key !== 'Tab' || container === null) return;
  const stops = [...container.querySelectorAll<HTMLElement>(FOCUSABLE)];
  if (stops.length === 0) return;
  const first = stops[0];
  const last = stops[stops.length - 1];
  const active = document.activeElement;
  if (event.shiftKey && (active === first || !container.contains(active))) {
    event.preventDefault();
    last.focus();
  } else if (!event.shiftKey && (active === last || !container.contains(active))) {
    event.preventDefault();
    first.focus();
  }
}

/** Moves the focus among `items` by the arrow keys, Home and End; true when it moved. */
export function moveFocusByKey(
  event: React.KeyboardEvent,
  items: readonly HTMLElement[],
  orientation: 'vertical' | 'horizontal' = 'vertical',
): boolean {
  const [back, forward] =
    orientation === 'vertical' ? ['ArrowUp', 'ArrowDown'] : ['ArrowLeft', 'ArrowRight'];
  if (items.length === 0) return false;
  const index = items.indexOf(document.activeElement as HTMLElement);
  let next: number;
  if (event.key === forward) next = index < 0 ? 0 : Math.min(items.length - 1, index + 1);
  else if (event.key === back) next = index < 0 ? items.length - 1 : Math.max(0, index - 1);
  else if (event.key === 'Home') next = 0;
  else if (event.key === 'End') next = items.length - 1;
  else return false;
  event.preventDefault();
  items[next].focus();
  return true;
}
