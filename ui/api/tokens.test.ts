import { afterEach, describe, expect, it } from 'vitest';
import { resetClock, setNow } from '../clock';
import { TOKENS_KEY, clearTokens, loadTokens, saveTokens } from './tokens';

const NOW = Date.parse('2026-06-01T12:00:00Z');

afterEach(() => resetClock());

describe('loadTokens expiry rule', () => {
  const cases: { name: string; stored: string; loads: boolean; kept: boolean }[] = [
    {
      name: 'a record ending in the past is removed',
      stored: '{"access_token":"a","expires_at":"2026-06-01T11:59:59Z"}',
      loads: false,
      kept: false,
    },
    {
      name: 'a record ending in the future is kept',
      stored: '{"access_token":"a","expires_at":"2026-06-01T12:00:01Z"}',
      loads: true,
      kept: true,
    },
    {
      name: 'a record ending exactly now is still valid',
      stored: '{"access_token":"a","expires_at":"2026-06-01T12:00:00Z"}',
      loads: true,
      kept: true,
    },
    {
      name: 'a record without expires_at never expires',
      stored: '{"access_token":"a"}',
      loads: true,
      kept: true,
    },
    {
      name: 'an empty expires_at never expires',
      stored: '{"access_token":"a","expires_at":""}',
      loads: true,
      kept: true,
    },
    {
      name: 'an unreadable expires_at never expires',
      stored: '{"access_token":"a","expires_at":"soon"}',
      loads: true,
      kept: true,
    },
    {
      name: 'text that is not JSON reads as none and stays',
      stored: '{access_token',
      loads: false,
      kept: true,
    },
    {
      name: 'JSON that is not an object reads as none and stays',
      stored: 'null',
      loads: false,
      kept: true,
    },
  ];

  it.each(cases)('$name', ({ stored, loads, kept }) => {
    setNow(NOW);
    localStorage.setItem(TOKENS_KEY, stored);
    const record = loadTokens();
    expect(record !== null).toBe(loads);
    expect(localStorage.getItem(TOKENS_KEY)).toBe(kept ? stored : null);
  });

  it('reads nothing when nothing is stored', () => {
    expect(loadTokens()).toBeNull();
  });

  it('round-trips the whole record, unknown members included, and clears it', () => {
    const record = {
      access_token: 'a',
      refresh_token: 'r',
      expires_at: '2099-01-01T00:00:00Z',
      scope: ['x'],
    };
    saveTokens(record);
    expect(loadTokens()).toEqual(record);
    clearTokens();
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
  });
});
