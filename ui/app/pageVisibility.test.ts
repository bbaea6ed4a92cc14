import { afterEach, describe, expect, it } from 'vitest';
import { HIDDEN_CLASS, trackPageVisibility } from './pageVisibility';

let state: DocumentVisibilityState = 'visible';
Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => state });

function becomes(next: DocumentVisibilityState) {
  state = next;
  document.dispatchEvent(new Event('visibilitychange'));
}

const marked = () => document.documentElement.classList.contains(HIDDEN_CLASS);

describe('trackPageVisibility', () => {
  let stop: (() => void) | undefined;
  afterEach(() => {
    stop?.();
    stop = undefined;
    document.documentElement.classList.remove(HIDDEN_CLASS);
  });

  it('marks a page that starts hidden at once, and follows every change', () => {
    state = 'hidden';
    stop = trackPageVisibility();
    expect(marked()).toBe(true);
    becomes('visible');
    expect(marked()).toBe(false);
    becomes('hidden');
    expect(marked()).toBe(true);
  });

  it('leaves the document alone once stopped', () => {
    state = 'visible';
    stop = trackPageVisibility();
    expect(marked()).toBe(false);
    stop();
    becomes('hidden');
    expect(marked()).toBe(false);
  });
});
