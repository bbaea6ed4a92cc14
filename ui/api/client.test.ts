import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { deferred, jsonResponse, stubFetch, textResponse } from '../testing/fetchStub';
import {
  SESSION_EXPIRED,
  ServiceClient,
  refreshTokens,
  setSessionExpiredHandler,
  setTokensRefreshedHandler,
} from './client';
import { type AuthTokens, TOKENS_KEY, loadTokens, saveTokens } from './tokens';

const API = 'https://127.0.0.1:7443';
const ME = `${API}/api/users/me/`;
const REFRESH_PATH = '/api/auth/token/refresh/';

const stored: AuthTokens = {
  access_token: 'old-access',
  refresh_token: 'old-refresh',
  expires_at: '2099-01-01T00:00:00Z',
  user_id: 7,
};

let expiredCalls: number;
let refreshedWith: AuthTokens[];

beforeEach(() => {
  expiredCalls = 0;
  refreshedWith = [];
  setSessionExpiredHandler(() => {
    expiredCalls += 1;
  });
  setTokensRefreshedHandler((tokens) => refreshedWith.push(tokens));
  saveTokens(stored);
});

afterEach(() => {
  setSessionExpiredHandler(null);
  setTokensRefreshedHandler(null);
});

function bearer(headers: Headers): string | null {
  return headers.get('Authorization');
}

describe('ServiceClient', () => {
  it("replaces a caller's Authorization header with the bearer token and keeps the others", async () => {
    const { requests } = stubFetch(() => jsonResponse({ id: 1 }));
    const body = await ServiceClient(ME, {
      headers: { Authorization: 'Basic abc', 'X-Trace': 't1' },
    });
    expect(body).toEqual({ id: 1 });
    expect(bearer(requests[0].headers)).toBe('Bearer old-access');
    expect(requests[0].headers.get('X-Trace')).toBe('t1');
  });

  it('shares one refresh among concurrent 401s and retries each request once with the new token', async () => {
    const refreshGate = deferred<Response>();
    const { requests } = stubFetch((request) => {
      if (request.path === REFRESH_PATH) return refreshGate.promise;
      return bearer(request.headers) === 'Bearer new-access'
        ? jsonResponse({ path: request.path })
        : textResponse('', 401, 'Unauthorized');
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
    expect(loadTokens()).toEqual({
      ...stored,
      access_token: 'new-access',
      refresh_token: 'new-refresh',
    });
    expect(refreshedWith).toHaveLength(1);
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
  ])('a refresh answer $name', async ({ answer, access, refresh }) => {
    const { requests } = stubFetch((request) => {
      if (request.path === REFRESH_PATH) return jsonResponse(answer);
      return requests.length === 1 ? textResponse('', 401, 'Unauthorized') : jsonResponse({});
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
    'a 200 refresh answer %s is a failed refresh: no handler, the session expires',
    async (body) => {
      vi.spyOn(console, 'error').mockImplementation(() => {});
      stubFetch((request) =>
        request.path === REFRESH_PATH
          ? textResponse(body, 200, 'OK')
          : textResponse('', 401, 'Unauthorized'),
      );
      await expect(ServiceClient(ME)).rejects.toThrow(SESSION_EXPIRED);
      expect(refreshedWith).toEqual([]);
      expect(expiredCalls).toBe(1);
    },
  );

  it('fails a 403 with the status text and keeps the user signed in', async () => {
    stubFetch(() => textResponse('{}', 403, 'Forbidden'));
    await expect(ServiceClient(ME)).rejects.toThrow('API request failed: Forbidden');
    expect(loadTokens()).toEqual(stored);
    expect(expiredCalls).toBe(0);
  });

  it('expires the session for every waiting request when the shared refresh fails', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    const { requests } = stubFetch((request) =>
      request.path === REFRESH_PATH
        ? textResponse('', 500, 'Internal Server Error')
        : textResponse('', 401, 'Unauthorized'),
    );
    const results = await Promise.allSettled([
      ServiceClient(ME),
      ServiceClient(ME),
      ServiceClient(ME),
    ]);
    expect(results.map((r) => r.status === 'rejected' && (r.reason as Error).message)).toEqual([
      SESSION_EXPIRED,
      SESSION_EXPIRED,
      SESSION_EXPIRED,
    ]);
    expect(requests.filter((r) => r.path === REFRESH_PATH)).toHaveLength(1);
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
    expect(expiredCalls).toBe(3);
    expect(errors).toHaveBeenCalledWith('Token refresh failed', expect.any(Error));
  });

  it.each([
    { name: 'nothing is stored', setup: () => localStorage.clear() },
    {
      name: 'the stored record has expired',
      setup: () => saveTokens({ ...stored, expires_at: '2000-01-01T00:00:00Z' }),
    },
    {
      name: 'the stored record has no access token',
      setup: () => localStorage.setItem(TOKENS_KEY, '{"refresh_token":"r"}'),
    },
  ])('expires the session without touching the network when $name', async ({ setup }) => {
    setup();
    const { requests } = stubFetch(() => jsonResponse({}));
    await expect(ServiceClient(ME)).rejects.toThrow(SESSION_EXPIRED);
    expect(requests).toHaveLength(0);
    expect(expiredCalls).toBe(1);
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
  });

  it('expires the session when the retry is rejected again, after exactly one retry', async () => {
    const { requests } = stubFetch((request) =>
      request.path === REFRESH_PATH
        ? jsonResponse({ access: 'new-access' })
        : textResponse('', 401, 'Unauthorized'),
    );
    await expect(ServiceClient(ME)).rejects.toThrow(SESSION_EXPIRED);
    expect(requests.map((r) => r.path)).toEqual(['/api/users/me/', REFRESH_PATH, '/api/users/me/']);
    expect(expiredCalls).toBe(1);
  });

  it('expires the session on 401 when there is no refresh token, without calling the refresh endpoint', async () => {
    saveTokens({ access_token: 'old-access' });
    const { requests } = stubFetch(() => textResponse('', 401, 'Unauthorized'));
    await expect(ServiceClient(ME)).rejects.toThrow(SESSION_EXPIRED);
    expect(requests).toHaveLength(1);
    expect(expiredCalls).toBe(1);
  });

  it('passes transport failures and non-JSON bodies through without touching the tokens', async () => {
    stubFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await expect(ServiceClient(ME)).rejects.toThrow('Failed to fetch');
    stubFetch(() => textResponse('<html>', 200, 'OK'));
    await expect(ServiceClient(ME)).rejects.toThrow(SyntaxError);
    expect(loadTokens()).toEqual(stored);
    expect(expiredCalls).toBe(0);
  });

  it('sends the method and body of the caller and fails a retry with its own status text', async () => {
    const { requests } = stubFetch((request) => {
      if (request.path === REFRESH_PATH) return jsonResponse({ access: 'new-access' });
      return requests.length === 1
        ? textResponse('', 401, 'Unauthorized')
        : textResponse('', 502, 'Bad Gateway');
    });
    const call = ServiceClient(ME, { method: 'POST', body: JSON.stringify({ a: 1 }) });
    await expect(call).rejects.toThrow('API request failed: Bad Gateway');
    expect(requests[2]).toMatchObject({ method: 'POST', body: { a: 1 } });
    expect(expiredCalls).toBe(0);
  });
});

describe('refreshTokens', () => {
  it('resolves to none without a request when no refresh token is stored', async () => {
    localStorage.clear();
    const { requests } = stubFetch(() => jsonResponse({}));
    await expect(refreshTokens()).resolves.toBeNull();
    expect(requests).toHaveLength(0);
  });

  it('resolves to none, keeps the stored record and logs when the answer is not JSON', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    stubFetch(() => textResponse('nope', 200, 'OK'));
    await expect(refreshTokens()).resolves.toBeNull();
    expect(loadTokens()).toEqual(stored);
    expect(errors.mock.calls[0][0]).toBe('Token refresh failed');
    expect(refreshedWith).toHaveLength(0);
  });
});
