// The authenticated request function: bearer token, one shared refresh on 401,
// one retry, and session expiry when the service refuses the refresh. A refresh that
// cannot be done (no network, a 5xx) fails the request and keeps the session. The session it
// works for (stored tokens, refresh, sign-out) is handed in; the page's session
// store is the one real session.
import { ApiError, SessionExpiredError } from '../errors';
import type { AuthTokens } from './tokens';

/**
 * What the client needs of the signed-in session. `generation` names the session a
 * request started in: a refresh or an expiry asked for by a request of an earlier
 * session (one that ended in a sign-out) does nothing.
 */
export interface SessionAccess {
  readonly generation: number;
  /** The stored token record, or none (the expiry rule applies). */
  current(): AuthTokens | null;
  /**
   * One refresh shared by every caller; resolves with none when the refresh token is no good,
   * rejects (the tokens kept) when the refresh could not be done.
   */
  refresh(generation: number): Promise<AuthTokens | null>;
  /** The tokens cannot be used: clear them and sign out. */
  expire(generation: number): void;
}

/** An authenticated request; resolves with the parsed JSON body. */
export type ServiceClient = <T = unknown>(url: string, options?: RequestInit) => Promise<T>;

function send(url: string, options: RequestInit, accessToken: string): Promise<Response> {
  const headers = new Headers(options.headers);
  headers.set('Authorization', `Bearer ${accessToken}`);
  return fetch(url, { ...options, headers });
}

function fail(url: string, response: Response): never {
  throw new ApiError(response.status, url, `API request failed: ${response.statusText}`);
}

export function createServiceClient(session: SessionAccess): ServiceClient {
  return async function ServiceClient<T = unknown>(
    url: string,
    options: RequestInit = {},
  ): Promise<T> {
    const generation = session.generation;
    const expired = (): never => {
      session.expire(generation);
      throw new SessionExpiredError();
    };

    const tokens = session.current();
    if (!tokens || !tokens.access_token) return expired();

    const first = await send(url, options, tokens.access_token);
    if (first.status !== 401) {
      if (!first.ok) fail(url, first);
      return (await first.json()) as T;
    }

    const refreshed = await session.refresh(generation);
    if (!refreshed || !refreshed.access_token) return expired();

    const retry = await send(url, options, refreshed.access_token);
    if (retry.status === 401) expired();
    if (!retry.ok) fail(url, retry);
    return (await retry.json()) as T;
  };
}
