// The signed-in user's tokens, kept whole as JSON under one storage key.
import { nowMs } from '../clock';

export const TOKENS_KEY = 'quorlan_auth_tokens';

/** The record the approval call returns; unknown members pass through unchanged. */
export interface AuthTokens {
  access_token: string;
  refresh_token?: string;
  expires_at?: string | null;
  [member: string]: unknown;
}

export function saveTokens(tokens: AuthTokens): void {
  localStorage.setItem(TOKENS_KEY, JSON.stringify(tokens));
}

export function clearTokens(): void {
  localStorage.removeItem(TOKENS_KEY);
}

/**
 * Reads the stored record. Unreadable text (or JSON that is not an object)
 * reads as none and stays stored; a record whose readable `expires_at` lies in
 * the past is removed. A missing or unreadable `expires_at` never expires.
 */
export function loadTokens(): AuthTokens | null {
  const text = localStorage.getItem(TOKENS_KEY);
  if (text === null) return null;
  let record: unknown;
  try {
    record = JSON.parse(text);
  } catch {
    return null;
  }
  if (!record || typeof record !== 'object' || Array.isArray(record)) return null;
  const tokens = record as AuthTokens;
  const expiresAt = tokens.expires_at;
  if (typeof expiresAt === 'string' && expiresAt !== '') {
    const end = Date.parse(expiresAt);
    if (!Number.isNaN(end) && end < nowMs()) {
      clearTokens();
      return null;
    }
  }
  return tokens;
}
