// The two unauthenticated token endpoints.
import { ApiError } from '../errors';
import { settings } from '../settings';
import type { AuthTokens } from './tokens';

export interface TokenRefreshResult {
  access?: string | null;
  refresh?: string | null;
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };
const VERIFY_FAILED = 'Failed to verify approval code';
const REFRESH_FAILED = 'Failed to refresh auth tokens';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A token record, or null when the body lacks either token as text. */
function tokenRecord(body: unknown): AuthTokens | null {
  if (!isRecord(body)) return null;
  if (typeof body.access_token !== 'string' || body.access_token === '') return null;
  if (typeof body.refresh_token !== 'string' || body.refresh_token === '') return null;
  return body as unknown as AuthTokens;
}

function memberText(body: unknown, member: string): string | null {
  if (body && typeof body === 'object' && member in body) {
    const value = (body as Record<string, unknown>)[member];
    if (value !== undefined && value !== null && value !== '') return String(value);
  }
  return null;
}

/** Exchanges a six-digit approval code for a token record. */
export async function verifyApprovalCode(code: string): Promise<AuthTokens> {
  const url = `${settings.apiOrigin}/api/auth/device-approval/verify/`;
  const response = await fetch(url, {
    method: 'POST',
    headers: JSON_HEADERS,
    body: JSON.stringify({ approval_code: code }),
  });
  if (response.ok) {
    const record = tokenRecord(await response.json().catch(() => null));
    if (!record) throw new Error(VERIFY_FAILED);
    return record;
  }

  let message = VERIFY_FAILED;
  const text = await response.text().catch(() => '');
  let body: unknown;
  let parsed = false;
  try {
    body = JSON.parse(text);
    parsed = true;
  } catch {
    parsed = false;
  }
  if (parsed) message = memberText(body, 'error') ?? memberText(body, 'detail') ?? message;
  else if (response.statusText) message = response.statusText;
  throw new ApiError(response.status, url, message);
}

/** The service answered a refresh with a success that holds no token record. */
export class MalformedRefreshError extends Error {
  override name = 'MalformedRefreshError';
  constructor() {
    super(REFRESH_FAILED);
  }
}

/**
 * Asks for new tokens with the stored refresh token. Rejects with an ApiError for a status
 * that is not a success, a MalformedRefreshError for a success without a record, and the
 * transport's own error when the service cannot be reached.
 */
export async function refreshAuthTokens(refreshToken: string): Promise<TokenRefreshResult> {
  const url = `${settings.apiOrigin}/api/auth/token/refresh/`;
  const response = await fetch(url, {
    method: 'POST',
    headers: JSON_HEADERS,
    body: JSON.stringify({ refresh: refreshToken }),
  });
  if (!response.ok) throw new ApiError(response.status, url, REFRESH_FAILED);
  const body: unknown = await response.json().catch(() => null);
  // Only a record is an answer; anything else is a failed refresh.
  if (!isRecord(body)) throw new MalformedRefreshError();
  return body as TokenRefreshResult;
}
