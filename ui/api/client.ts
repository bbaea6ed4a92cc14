// The authenticated request function: bearer token, one shared refresh on 401,
// one retry, and session expiry when no usable token can be had.
import { refreshAuthTokens } from './auth';
import { type AuthTokens, clearTokens, loadTokens, saveTokens } from './tokens';

export const SESSION_EXPIRED = 'Session expired. Please log in again.';

type SessionExpiredHandler = () => void;
type TokensRefreshedHandler = (tokens: AuthTokens) => void;

let onSessionExpired: SessionExpiredHandler | null = null;
let onTokensRefreshed: TokensRefreshedHandler | null = null;
let refreshInFlight: Promise<AuthTokens | null> | null = null;

export function setSessionExpiredHandler(handler: SessionExpiredHandler | null): void {
  onSessionExpired = handler;
}

export function setTokensRefreshedHandler(handler: TokensRefreshedHandler | null): void {
  onTokensRefreshed = handler;
}

/** Clears the stored tokens and tells the app the session is over. */
export function expireSession(): void {
  clearTokens();
  onSessionExpired?.();
}

function present(value: unknown): boolean {
  return value !== undefined && value !== null;
}

async function runRefresh(stored: AuthTokens, refreshToken: string): Promise<AuthTokens | null> {
  try {
    const result = await refreshAuthTokens(refreshToken);
    const next: AuthTokens = { ...stored };
    if (present(result?.access)) next.access_token = result.access as string;
    if (present(result?.refresh)) next.refresh_token = result.refresh as string;
    saveTokens(next);
    onTokensRefreshed?.(next);
    return next;
  } catch (error) {
    console.error('Token refresh failed', error);
    return null;
  }
}

/**
 * Refreshes the stored tokens. Concurrent callers share one refresh and its
 * result. Never fails: resolves with none when no refresh was possible.
 */
export function refreshTokens(): Promise<AuthTokens | null> {
  if (refreshInFlight) return refreshInFlight;
  const stored = loadTokens();
  const refreshToken = stored?.refresh_token;
  if (!stored || !refreshToken) return Promise.resolve(null);
  refreshInFlight = runRefresh(stored, refreshToken).finally(() => {
    refreshInFlight = null;
  });
  return refreshInFlight;
}

function send(url: string, options: RequestInit, accessToken: string): Promise<Response> {
  const headers = new Headers(options.headers);
  headers.set('Authorization', `Bearer ${accessToken}`);
  return fetch(url, { ...options, headers });
}

function fail(response: Response): never {
  throw new Error(`API request failed: ${response.statusText}`);
}

function expired(): never {
  expireSession();
  throw new Error(SESSION_EXPIRED);
}

/** An authenticated request; resolves with the parsed JSON body. */
export async function ServiceClient<T = unknown>(
  url: string,
  options: RequestInit = {},
): Promise<T> {
  const tokens = loadTokens();
  if (!tokens || !tokens.access_token) expired();

  const first = await send(url, options, tokens.access_token);
  if (first.status !== 401) {
    if (!first.ok) fail(first);
    return (await first.json()) as T;
  }

  const refreshed = await refreshTokens();
  if (!refreshed || !refreshed.access_token) expired();

  const retry = await send(url, options, refreshed.access_token);
  if (retry.status === 401) expired();
  if (!retry.ok) fail(retry);
  return (await retry.json()) as T;
}
