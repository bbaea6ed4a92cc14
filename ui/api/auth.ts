// The two unauthenticated token endpoints.
import { settings } from '../settings';
import type { AuthTokens } from './tokens';

export interface TokenRefreshResult {
  access?: string | null;
  refresh?: string | null;
}

const JSON_HEADERS = { 'Content-Type': 'application/json' };

function memberText(body: unknown, member: string): string | null {
  if (body && typeof body === 'object' && member in body) {
    const value = (body as Record<string, unknown>)[member];
    if (value !== undefined && value !== null && value !== '') return String(value);
  }
  return null;
}

/** Exchanges a six-digit approval code for a token record. */
export async function verifyApprovalCode(code: string): Promise<AuthTokens> {
  const response = await fetch(`${settings.apiOrigin}/api/auth/device-approval/verify/`, {
    method: 'POST',
    headers: JSON_HEADERS,
    body: JSON.stringify({ approval_code: code }),
  });
  if (response.ok) return (await response.json()) as AuthTokens;

  let message = 'Failed to verify approval code';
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
  throw new Error(message);
}

/** Asks for new tokens with the stored refresh token. */
export async function refreshAuthTokens(refreshToken: string): Promise<TokenRefreshResult> {
  const response = await fetch(`${settings.apiOrigin}/api/auth/token/refresh/`, {
    method: 'POST',
    headers: JSON_HEADERS,
    body: JSON.stringify({ refresh: refreshToken }),
  });
  if (!response.ok) throw new Error('Failed to refresh auth tokens');
  return (await response.json()) as TokenRefreshResult;
}
