// The session store with the service client working for it: the shared refresh, what a
// refresh answer changes, and what happens to answers that arrive after a sign-out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServiceClient } from '../api/client';
import { SESSION_EXPIRED } from '../errors';
import { TOKENS_KEY, loadTokens, saveTokens } from '../api/tokens';
import { deferred, jsonResponse, stubFetch, textResponse } from '../testing/fetchStub';
import { API, ME, REFRESH_PATH, STORED_TOKENS as stored } from '../testing/endpoints';
import { SessionStore } from './SessionStore';

let expiredCalls: number;
let session: SessionStore;
let ServiceClient: ReturnType<typeof createServiceClient>;

beforeEach(() => {
  expiredCalls = 0;
  saveTokens(stored);
  session = new SessionStore({
    onExpired: () => {
      expiredCalls += 1;
    },
  });
  session.restore();
  ServiceClient = createServiceClient(session);
});

afterEach(() => localStorage.clear());

function bearer(headers: Headers): string | null {
  return headers.get('Authorization');
}

const unauthorized = () => textResponse('', 401, 'Unauthorized');

describe('the token refresh', () => {
  it('is shared by concurrent 401s, and each request is retried once with the new token', async () => {
    const refreshGate = deferred<Response>();
    const { requests } = stubFetch((request) => {
      if (request.path === REFRESH_PATH) return refreshGate.promise;
      return bearer(request.headers) === 'Bearer new-access'
        ? jsonResponse({ path: request.path })
        : unauthorized();
    });

    const pending = [ME, `${API}/api/workspace/1/users/`, `${API}/api/dst/1/transitions/`].map(
      (url) => ServiceClient(url),
    );
    await vi.waitFor(() => expect(requests.filter((r) => r.path === REFRESH_PATH)).toHaveLength(1));
    refreshGate.resolve(jsonResponse({ access: 'new-access', refresh: 'new-refresh' }));
    const results = await Promise.all(pending);

    expect(results.map((r) => (r as { path: string }).path)).toEqual([
      '/api/users/me/',
      '/api/workspace/1/users/',
      '/api/dst/1/transitions/',
    ]);
    const refreshCalls = requests.filter((r) => r.path === REFRESH_PATH);
    expect(refreshCalls).toHaveLength(1);
    expect(refreshCalls[0].body).toEqual({ refresh: 'old-refresh' });
    expect(bearer(refreshCalls[0].headers)).toBeNull();
    expect(requests.filter((r) => bearer(r.headers) === 'Bearer new-access')).toHaveLength(3);
    // Only the two tokens change; expires_at and other members stay.
    const next = { ...stored, access_token: 'new-access', refresh_token: 'new-refresh' };
    expect(loadTokens()).toEqual(next);
    expect(session.tokens).toEqual(next);
    expect(expiredCalls).toBe(0);
  });

  it.each([
    {
      name: 'without refresh keeps the old refresh token',
      answer: { access: 'new-access' },
      access: 'new-access',
      refresh: 'old-refresh',
    },
    {
      name: 'with null refresh keeps the old refresh token',
      answer: { access: 'new-access', refresh: null },
      access: 'new-access',
      refresh: 'old-refresh',
    },
    {
      name: 'without access keeps the old access token',
      answer: { refresh: 'new-refresh' },
      access: 'old-access',
      refresh: 'new-refresh',
    },
  ])('answered $name', async ({ answer, access, refresh }) => {
    const { requests } = stubFetch((request) => {
      if (request.path === REFRESH_PATH) return jsonResponse(answer);
      return requests.length === 1 ? unauthorized() : jsonResponse({});
    });
    await ServiceClient(ME);
    expect(loadTokens()).toMatchObject({
      access_token: access,
      refresh_token: refresh,
      expires_at: stored.expires_at,
    });
    expect(bearer(requests[2].headers)).toBe(`Bearer ${access}`);
  });

  it.each(['null', '[]', '"tokens"', '7', 'not json'])(
    'answered 200 with %s fails: the session expires and nothing is saved',
    async (body) => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      stubFetch((request) =>
        request.path === REFRESH_PATH ? textResponse(body, 200, 'OK') : unauthorized(),
      );
      await expect(ServiceClient(ME)).rejects.toThrow(SESSION_EXPIRED);
      expect(session.tokens).toBeNull();
      expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
      expect(expiredCalls).toBe(1);
    },
  );

  it.each([
    {
      name: 'cannot reach the service',
      answer: (): Promise<Response> => Promise.reject(new TypeError('Load failed')),
      message: 'Load failed',
    },
    {
      name: 'is answered 500',
      answer: async () => textResponse('', 500, 'Internal Server Error'),
      message: 'Failed to refresh auth tokens',
    },
    {
      name: 'is answered 503',
      answer: async () => textResponse('', 503, 'Service Unavailable'),
      message: 'Failed to refresh auth tokens',
    },
    { name: 'is refused with 400', answer: async () => textResponse('', 400, 'Bad Request') },
    { name: 'is refused with 401', answer: async () => unauthorized() },
  ])('that $name fails every waiting request once', async ({ answer, message }) => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { requests } = stubFetch((request) =>
      request.path === REFRESH_PATH ? answer() : unauthorized(),
    );
    const results = await Promise.allSettled([
      ServiceClient(ME),
      ServiceClient(ME),
      ServiceClient(ME),
    ]);
    const expected = message ?? SESSION_EXPIRED;
    expect(results.map((r) => r.status === 'rejected' && (r.reason as Error).message)).toEqual([
      expected,
      expected,
      expected,
    ]);
    expect(requests.filter((r) => r.path === REFRESH_PATH)).toHaveLength(1);
    expect(errors).toHaveBeenCalledWith('Token refresh failed', expect.anything());
    if (message) {
      // Nothing is known about the tokens: the user stays signed in with them.
      expect(loadTokens()).toEqual(stored);
      expect(session.tokens).toEqual(stored);
      expect(expiredCalls).toBe(0);
    } else {
      expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
      expect(session.tokens).toBeNull();
      expect(expiredCalls).toBe(1);
    }
  });

  it('after a failed refresh, the next 401 tries again and a new token is used', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    let refreshes = 0;
    stubFetch((request) => {
      if (request.path === REFRESH_PATH) {
        refreshes += 1;
        return refreshes === 1
          ? Promise.reject(new TypeError('Load failed'))
          : Promise.resolve(jsonResponse({ access: 'new-access' }));
      }
      return Promise.resolve(
        bearer(request.headers) === 'Bearer new-access' ? jsonResponse({ id: 7 }) : unauthorized(),
      );
    });
    await expect(ServiceClient(ME)).rejects.toThrow('Load failed');
    await expect(ServiceClient(ME)).resolves.toEqual({ id: 7 });
    expect(session.tokens?.access_token).toBe('new-access');
    expect(expiredCalls).toBe(0);
  });

  it('resolves to none without a request when no refresh token is stored', async () => {
    localStorage.clear();
    const { requests } = stubFetch(() => jsonResponse({}));
    await expect(session.refresh()).resolves.toBeNull();
    expect(requests).toHaveLength(0);
  });

  it('resolves to none, keeps the stored record and logs when the answer is not JSON', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    stubFetch(() => textResponse('nope', 200, 'OK'));
    await expect(session.refresh()).resolves.toBeNull();
    expect(loadTokens()).toEqual(stored);
    expect(session.tokens).toEqual(stored);
    expect(errors.mock.calls[0][0]).toBe('Token refresh failed');
  });
});

describe('answers after sign-out', () => {
  it('a token refresh that finishes after sign-out does not sign the user back in', async () => {
    const refreshGate = deferred<Response>();
    const { requests } = stubFetch((request) =>
      request.path === REFRESH_PATH ? refreshGate.promise : unauthorized(),
    );
    const request = ServiceClient(ME);
    await vi.waitFor(() => expect(requests.map((r) => r.path)).toContain(REFRESH_PATH));

    session.signOut();
    refreshGate.resolve(jsonResponse({ access: 'new-access', refresh: 'new-refresh' }));

    await expect(request).rejects.toThrow(SESSION_EXPIRED);
    expect(session.tokens).toBeNull();
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
    // The request belonged to the ended session: its failure is no second expiry.
    expect(expiredCalls).toBe(0);
  });

  it('a request of an ended session that fails later leaves the next session signed in', async () => {
    const answerGate = deferred<Response>();
    const { requests } = stubFetch((request) =>
      request.path === REFRESH_PATH ? jsonResponse({ access: 'x' }) : answerGate.promise,
    );
    const request = ServiceClient(ME);
    await vi.waitFor(() => expect(requests).toHaveLength(1));

    session.signOut();
    const next = { access_token: 'second', refresh_token: 'second-refresh' };
    session.signIn(next);
    answerGate.resolve(unauthorized());

    await expect(request).rejects.toThrow(SESSION_EXPIRED);
    expect(requests.map((r) => r.path)).toEqual(['/api/users/me/']);
    expect(session.tokens).toEqual(next);
    expect(loadTokens()).toEqual(next);
    expect(expiredCalls).toBe(0);
  });
});
