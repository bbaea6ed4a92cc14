// Swipe to remove, through the list: a press on a card, window-wide moves and releases.
import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetClock, setDeviceLocale } from '../../clock';
import { cardOf, monday15, renderList, rowOf } from './listFixture';

beforeEach(() => setDeviceLocale('en-US'));
afterEach(() => resetClock());

function touch(target: EventTarget, type: string, x?: number): Event {
  const event = new Event(type, { bubbles: true, cancelable: true });
  Object.defineProperty(event, 'touches', { value: x === undefined ? [] : [{ clientX: x }] });
  target.dispatchEvent(event);
  return event;
}

describe('swipe to remove', () => {
  const chosen = { selectedUsers: new Set([1, 5]), selectedTimezones: new Set(['Asia/Tokyo']) };
  const open = 'translateX(-80px)';
  const rest = 'translateX(0px)';

  function swipe(key: string, distance: number) {
    fireEvent.mouseDown(cardOf(key), { clientX: 300 });
    fireEvent.mouseMove(document.body, { clientX: 300 - distance });
    fireEvent.mouseUp(window, { clientX: 300 - distance });
  }

  it.each([
    ['81 pixels left stays open at 80', 81, open, '0px'],
    ['200 pixels left stays open at 80', 200, open, '0px'],
    ['exactly 80 pixels springs back', 80, rest, ''],
    ['a swipe to the right springs back', -60, rest, ''],
  ])('%s', (_name, distance, transform, radius) => {
    renderList(chosen);
    swipe('user-1', distance);
    const card = cardOf('user-1');
    expect(card.style.transform).toBe(transform);
    expect(card.style.borderTopRightRadius).toBe(radius);
    expect(card.style.borderBottomRightRadius).toBe(radius);
    for (const property of ['transform', 'border-top-right-radius', 'border-bottom-right-radius']) {
      expect(card.style.transition).toMatch(
        new RegExp(`${property} 0\\.3s cubic-bezier\\(0\\.4, 0(\\.0)?, 0\\.2, 1\\)`),
      );
    }
  });

  it('moves the card with the pointer anywhere in the window, clamped, without animation', () => {
    renderList(chosen);
    const card = cardOf('user-1');
    fireEvent.mouseDown(card, { clientX: 300 });
    for (const [x, transform, radius] of [
      [330, 'translateX(0px)', ''],
      [260, 'translateX(-40px)', '0px'],
      [100, 'translateX(-80px)', '0px'],
      [299, 'translateX(-1px)', '0px'],
    ] as const) {
      fireEvent.mouseMove(document.body, { clientX: x });
      expect(card.style.transform).toBe(transform);
      expect(card.style.borderTopRightRadius).toBe(radius);
      expect(card.style.transition).toBe('none');
    }
  });

  it('keeps the press to itself', () => {
    renderList(chosen);
    const outside = vi.fn();
    document.body.addEventListener('mousedown', outside);
    const pressed = fireEvent.mouseDown(cardOf('user-1'), { clientX: 300 });
    document.body.removeEventListener('mousedown', outside);
    expect(pressed).toBe(false); // default prevented
    expect(outside).not.toHaveBeenCalled();
  });

  it('follows touches, holding the page still only while a swipe is in progress', () => {
    renderList(chosen);
    const card = cardOf('timezone-Asia/Tokyo');
    expect(touch(document.body, 'touchmove', 100).defaultPrevented).toBe(false);
    expect(touch(card, 'touchstart', 300).defaultPrevented).toBe(true);
    expect(touch(document.body, 'touchmove', 210).defaultPrevented).toBe(true);
    expect(card.style.transform).toBe('translateX(-80px)');
    touch(window, 'touchend');
    expect(card.style.transform).toBe(open);
    expect(touch(document.body, 'touchmove', 100).defaultPrevented).toBe(false);
  });

  it('keeps open cards open across renders and layouts, several at a time, until pressed again', () => {
    const { rerender } = renderList(chosen);
    swipe('user-1', 90);
    swipe('user-5', 90);
    rerender({ effectiveDateTime: monday15 + 60_000 });
    rerender({ viewMode: 'chart' });
    expect(cardOf('user-1').style.transform).toBe(open);
    expect(cardOf('user-5').style.transform).toBe(open);
    expect(cardOf('timezone-Asia/Tokyo').style.transform).toBe('');
    swipe('user-1', 0);
    expect(cardOf('user-1').style.transform).toBe(rest);
    expect(cardOf('user-5').style.transform).toBe(open);
  });

  it('puts an open card back open when its row is shown again after add mode', () => {
    const { search } = renderList(chosen);
    swipe('user-5', 90);
    act(() => search.open());
    act(() => search.close());
    expect(cardOf('user-5').style.transform).toBe(open);
    expect(cardOf('user-5').style.borderTopRightRadius).toBe('0px');
  });

  it('removes a member through Remove after settling the card, without starting a swipe', async () => {
    const user = userEvent.setup();
    const { props } = renderList(chosen);
    swipe('user-1', 90);
    const button = within(rowOf('user-1')).getByRole('button', { name: 'Remove' });
    await user.click(button);
    expect(props.onUserRemove).toHaveBeenCalledWith(1);
    expect(cardOf('user-1').style.transform).toBe(rest);
    expect(cardOf('user-1').style.transition).toContain('0.3s');
    fireEvent.mouseMove(document.body, { clientX: 0 });
    expect(cardOf('user-1').style.transform).toBe(rest);
  });

  it('only closes the card of a zone that is no longer chosen', async () => {
    const user = userEvent.setup();
    const selectedTimezones = new Set(['Asia/Tokyo']);
    const { props } = renderList({ ...chosen, selectedTimezones });
    swipe('timezone-Asia/Tokyo', 90);
    selectedTimezones.delete('Asia/Tokyo'); // chosen away since the last render
    await user.click(within(rowOf('timezone-Asia/Tokyo')).getByRole('button', { name: 'Remove' }));
    expect(props.onTimezoneRemove).not.toHaveBeenCalled();
    expect(cardOf('timezone-Asia/Tokyo').style.transform).toBe(rest);
  });

  it('is off without onRemoveClick', () => {
    renderList({ ...chosen, onRemoveClick: undefined });
    expect(screen.queryByRole('button', { name: 'Remove' })).toBeNull();
    expect(rowOf('user-1')).not.toHaveClass('swipeable');
    swipe('user-1', 120);
    expect(cardOf('user-1').style.transform).toBe('');
  });

  it('stops following the window when the list goes away', () => {
    const remove = vi.spyOn(window, 'removeEventListener');
    const { unmount } = renderList(chosen);
    unmount();
    const removed = remove.mock.calls.map(([type]) => type);
    expect(removed).toEqual(
      expect.arrayContaining(['mousemove', 'mouseup', 'touchmove', 'touchend']),
    );
  });
});
