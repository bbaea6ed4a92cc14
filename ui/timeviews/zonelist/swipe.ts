/**
 * Swipe-to-remove for the cards of the time-zone list.
 *
 * A press on a card starts a swipe; moves and releases are followed window-wide, so a drag
 * that leaves the card still tracks. The card follows the pointer leftwards by up to 80
 * pixels; released after more than 80 pixels it stays open over its Remove button, otherwise
 * it springs back. Positions are written straight to the card's style: a drag redraws no
 * React component. Open cards are remembered per row identity and restored on every new
 * card element of that row.
 */
import { useEffect, useState } from 'react';

/** The furthest a card moves to the left, in pixels (the Remove button is as wide). */
export const SWIPE_MAX_OFFSET = 80;
/** How far the pointer must travel leftwards, strictly more than this, to leave a card open. */
export const SWIPE_OPEN_DISTANCE = 80;
export const SETTLE_DURATION = '0.3s';
export const SETTLE_EASING = 'cubic-bezier(0.4, 0.0, 0.2, 1)';

// The card's own 0.2 s colour transitions stay; the settle motion overrides them for the
// move and the two right corners.
const SETTLE_TRANSITION = [
  'all 0.2s',
  ...['transform', 'border-top-right-radius', 'border-bottom-right-radius'].map(
    (property) => `${property} ${SETTLE_DURATION} ${SETTLE_EASING}`,
  ),
].join(', ');

/** How far the card moves for a pointer at `x` after a press at `startX` (leftward positive). */
export function swipeOffset(startX: number, x: number): number {
  return Math.min(SWIPE_MAX_OFFSET, Math.max(0, startX - x));
}

/** Whether a swipe from `startX` last seen at `lastX` leaves the card open. */
export function endsOpen(startX: number, lastX: number): boolean {
  return startX - lastX > SWIPE_OPEN_DISTANCE;
}

/** Moves a card `offset` pixels left; squares its right corners while it is moved. */
function place(card: HTMLElement, offset: number, settle: boolean): void {
  card.style.transition = settle ? SETTLE_TRANSITION : 'none';
  card.style.transform = `translateX(${offset > 0 ? -offset : 0}px)`;
  const radius = offset > 0 ? '0px' : '';
  card.style.borderTopRightRadius = radius;
  card.style.borderBottomRightRadius = radius;
}

interface ActiveSwipe {
  key: string;
  card: HTMLElement;
  startX: number;
  lastX: number;
}

type CardRef = (card: HTMLElement | null) => (() => void) | void;

/** Press, move and release handling for the cards of one list. */
export class SwipeTracker {
  private active: ActiveSwipe | null = null;
  private readonly open = new Set<string>();
  private readonly cards = new Map<string, HTMLElement>();
  private readonly refs = new Map<string, CardRef>();

  /** Whether the card of a row is left open. */
  isOpen(key: string): boolean {
    return this.open.has(key);
  }

  /**
   * The ref callback of a row's card (the same function for the same row, so that React
   * does not re-bind it on every render). It listens for presses on the card and puts a
   * new card element of an open row straight into the open position.
   */
  cardRef(key: string): CardRef {
    let ref = this.refs.get(key);
    if (ref === undefined) {
      ref = (card) => (card ? this.attach(key, card) : undefined);
      this.refs.set(key, ref);
    }
    return ref;
  }

  private attach(key: string, card: HTMLElement): () => void {
    this.cards.set(key, card);
    if (this.open.has(key)) place(card, SWIPE_MAX_OFFSET, false);
    const onMouseDown = (event: MouseEvent) => {
      if (isOnRemoveButton(event.target)) return;
      event.preventDefault();
      event.stopPropagation();
      this.start(key, card, event.clientX);
    };
    const onTouchStart = (event: TouchEvent) => {
      if (isOnRemoveButton(event.target)) return;
      const touch = event.touches[0];
      if (touch === undefined) return;
      if (event.cancelable) event.preventDefault();
      this.start(key, card, touch.clientX);
    };
    card.addEventListener('mousedown', onMouseDown);
    card.addEventListener('touchstart', onTouchStart, { passive: false });
    return () => {
      card.removeEventListener('mousedown', onMouseDown);
      card.removeEventListener('touchstart', onTouchStart);
      if (this.cards.get(key) === card) this.cards.delete(key);
      if (this.active?.card === card) this.active = null;
    };
  }

  private start(key: string, card: HTMLElement, x: number): void {
    // One swipe at a time: a press while another swipe is still unfinished (its release was
    // never seen) settles that one first.
    if (this.active !== null) this.end();
    this.active = { key, card, startX: x, lastX: x };
  }

  private move(x: number): boolean {
    const swipe = this.active;
    if (swipe === null) return false;
    swipe.lastX = x;
    place(swipe.card, swipeOffset(swipe.startX, x), false);
    return true;
  }

  private end(): void {
    const swipe = this.active;
    if (swipe === null) return;
    this.active = null;
    if (endsOpen(swipe.startX, swipe.lastX)) {
      this.open.add(swipe.key);
      place(swipe.card, SWIPE_MAX_OFFSET, true);
    } else {
      this.open.delete(swipe.key);
      place(swipe.card, 0, true);
    }
  }

  /** Settles a row's card back to rest (before its removal). */
  close(key: string): void {
    this.open.delete(key);
    if (this.active?.key === key) this.active = null;
    const card = this.cards.get(key);
    if (card) place(card, 0, true);
  }

  /** Forgets rows that are no longer listed. */
  retain(keys: ReadonlySet<string>): void {
    for (const key of this.open) if (!keys.has(key)) this.open.delete(key);
    for (const key of this.refs.keys())
      if (!keys.has(key) && !this.cards.has(key)) this.refs.delete(key);
  }

  /** Follows moves and releases anywhere in `target`; returns the function that stops it. */
  listen(target: Window): () => void {
    const onMouseMove = (event: MouseEvent) => {
      this.move(event.clientX);
    };
    const onTouchMove = (event: TouchEvent) => {
      const touch = event.touches[0];
      if (touch === undefined) return;
      // Only a swipe in progress holds the page still; other touches scroll as usual.
      if (this.move(touch.clientX) && event.cancelable) event.preventDefault();
    };
    const onEnd = () => this.end();
    target.addEventListener('mousemove', onMouseMove);
    target.addEventListener('touchmove', onTouchMove, { passive: false });
    target.addEventListener('mouseup', onEnd);
    target.addEventListener('touchend', onEnd);
    target.addEventListener('touchcancel', onEnd);
    return () => {
      target.removeEventListener('mousemove', onMouseMove);
      target.removeEventListener('touchmove', onTouchMove);
      target.removeEventListener('mouseup', onEnd);
      target.removeEventListener('touchend', onEnd);
      target.removeEventListener('touchcancel', onEnd);
      this.active = null;
    };
  }
}

function isOnRemoveButton(target: EventTarget | null): boolean {
  return target instanceof Element && target.closest('.timezone-delete-button') !== null;
}

/**
 * One tracker for the life of a list, listening window-wide while the list is shown.
 * `rowKeys` are the identities of the rows currently listed.
 */
export function useSwipeToRemove(rowKeys: ReadonlySet<string>): SwipeTracker {
  const [tracker] = useState(() => new SwipeTracker());
  useEffect(() => tracker.listen(window), [tracker]);
  useEffect(() => tracker.retain(rowKeys), [tracker, rowKeys]);
  return tracker;
}
