import { afterEach, describe, expect, it, vi } from 'vitest';

import { isKnownTimeZone } from './clock';

describe('isKnownTimeZone', () => {
  afterEach(() => vi.restoreAllMocks());

  it.each([
    ['Europe/London', true],
    ['America/New_York', true],
    ['UTC', true],
    ['Mars/Olympus_Mons', false],
    ['', false],
  ])('%j is known: %s', (zone, known) => {
    expect(isKnownTimeZone(zone)).toBe(known);
    expect(isKnownTimeZone(zone)).toBe(known); // the same answer the second time
  });

  it('asking about the same zone again and again builds no new formatter', () => {
    isKnownTimeZone('Asia/Tokyo');
    const built = vi.spyOn(Intl, 'DateTimeFormat');
    for (let i = 0; i < 10; i++) expect(isKnownTimeZone('Asia/Tokyo')).toBe(true);
    expect(built).not.toHaveBeenCalled();
  });
});
