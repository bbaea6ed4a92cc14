// The signed-in session: the stored tokens, sign-in, sign-out and the token refresh.
// One refresh runs at a time and every caller shares it. Sign-out bumps a generation
// counter, so a refresh that answers after it saves nothing and signs nobody back in.
import { action, makeObservable, observable, observableRef } from 'mobx';
import { MalformedRefreshError, type TokenRefreshResult, refreshAuthTokens } from '../api/auth';
import { ApiError } from '../errors';
import type { SessionAccess } from '../api/client';
import { type AuthTokens, clearTokens, loadTokens, saveTokens } from '../api/tokens';

/** Asks the service for new tokens; tests hand in their own. */
export type RefreshSource = (refreshToken: string) => Promise<TokenRefreshResult>;

/**
 * Whether a failed refresh says the refresh token is no good: the service refused it
 * (400, 401) or answered 2xx without a token record. A transport failure or any other
 * status leaves the token's worth unknown.
 */
function isRefusal(error: unknown): boolean {
  if (error instanceof ApiError) return error.status === 400 || error.status === 401;
  return error instanceof MalformedRefreshError;
}

function present(value: unknown): value is string {
  return value !== undefined && value !== null;
}

export class SessionStore implements SessionAccess {
  /** The signed-in session's record; none while signed out. */
  tokens: AuthTokens | null = null;
  /** The stored record has been read (the page shows a loading view until then). */
  restored = false;
  generation = 0;

  private refreshing: Promise<AuthTokens | null> | null = null;
  private readonly refreshSource: RefreshSource;
  private readonly onExpired: () => void;

  /**
   * `onExpired` runs after an expiry has ended the session, for the rest of the page's
   * sign-out (the root store's other stores).
   */
  constructor(options: { refresh?: RefreshSource; onExpired?: () => void } = {}) {
    this.refreshSource = options.refresh ?? refreshAuthTokens;
    this.onExpired = options.onExpired ?? (() => {});
    makeObservable<SessionStore, 'accept'>(this, {
      tokens: observableRef,
      restored: observable,
      restore: action,
      signIn: action,
      signOut: action,
      accept: action,
    });
  }

  /** Reads the stored record once the page starts (an expired one is removed). */
  restore(): void {
    this.tokens = loadTokens();
    this.restored = true;
  }

  signIn(tokens: AuthTokens): void {
    this.generation += 1;
    this.refreshing = null;
    saveTokens(tokens);
    this.tokens = tokens;
  }

  /** Ends the session: the stored tokens go and answers still under way are dropped. */
  signOut(): void {
    this.generation += 1;
    this.refreshing = null;
    clearTokens();
    this.tokens = null;
  }

  current(): AuthTokens | null {
    return loadTokens();
  }

  /**
   * New tokens for the session of `generation` (the current one when not given). Concurrent
   * callers share one refresh. Resolves with none when no refresh was possible, when the
   * service refused it or answered without tokens, or when the session ended while it ran;
   * rejects with the failure when the service could not be reached or failed (5xx).
   */
  refresh(generation = this.generation): Promise<AuthTokens | null> {
    if (generation !== this.generation) return Promise.resolve(null);
    if (this.refreshing) return this.refreshing;
    const stored = loadTokens();
    const refreshToken = stored?.refresh_token;
    if (!stored || !refreshToken) return Promise.resolve(null);
    const running = this.run(stored, refreshToken, generation);
    this.refreshing = running;
    const settled = () => {
      if (this.refreshing === running) this.refreshing = null;
    };
    // The callers see the failure; this only forgets the finished refresh.
    running.then(settled, settled);
    return running;
  }

  expire(generation = this.generation): void {
    if (generation !== this.generation) return;
    this.signOut();
    this.onExpired();
  }

  private async run(
    stored: AuthTokens,
    refreshToken: string,
    generation: number,
  ): Promise<AuthTokens | null> {
    try {
      const result = await this.refreshSource(refreshToken);
      if (generation !== this.generation) return null;
      const next: AuthTokens = { ...stored };
      if (present(result?.access)) next.access_token = result.access;
      if (present(result?.refresh)) next.refresh_token = result.refresh;
      this.accept(next);
      return next;
    } catch (error) {
      console.error('Token refresh failed', error);
      if (isRefusal(error)) return null;
      // No network, or the service failed: nothing is known about the tokens, so they stay
      // and only the requests waiting for them fail, with the transport's message.
      throw error;
    }
  }

  private accept(tokens: AuthTokens): void {
    saveTokens(tokens);
    this.tokens = tokens;
  }
}
