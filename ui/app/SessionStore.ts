// The signed-in session: the stored tokens, sign-in, sign-out and the token refresh.
// One refresh runs at a time and every caller shares it. Sign-out bumps a generation
// counter, so a refresh that answers after it saves nothing and signs nobody back in.
import { action, makeObservable, observable, observableRef } from 'mobx';
import { type TokenRefreshResult, refreshAuthTokens } from '../api/auth';
import type { SessionAccess } from '../api/client';
import { type AuthTokens, clearTokens, loadTokens, saveTokens } from '../api/tokens';

/** Asks the service for new tokens; tests hand in their own. */
export type RefreshSource = (refreshToken: string) => Promise<TokenRefreshResult>;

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
   * callers share one refresh. Never fails: resolves with none when no refresh was possible,
   * when it failed, or when the session ended while it ran.
   */
  refresh(generation = this.generation): Promise<AuthTokens | null> {
    if (generation !== this.generation) return Promise.resolve(null);
    if (this.refreshing) return this.refreshing;
    const stored = loadTokens();
    const refreshToken = stored?.refresh_token;
    if (!stored || !refreshToken) return Promise.resolve(null);
    const running = this.run(stored, refreshToken, generation);
    this.refreshing = running;
    void running.finally(() => {
      if (this.refreshing === running) this.refreshing = null;
    });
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
      return null;
    }
  }

  private accept(tokens: AuthTokens): void {
    saveTokens(tokens);
    this.tokens = tokens;
  }
}
