import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { jsonResponse, stubFetch, textResponse } from '../testing/fetchStub';
import { ME, REFRESH_PATH, STORED_TOKENS as stored } from '../testing/endpoints';
import { refreshAuthTokens } from './auth';
import { SESSION_EXPIRED } from '../errors';
import { type SessionAccess, createServiceClient } from './client';
import { TOKENS_KEY, clearTokens, loadTokens, saveTokens } from './tokens';

let expiredCalls: number;

/**
 * A plain session over the stored record: every refresh asks the endpoint (the shared
 * refresh is the session store's and is tested there).
 */
const session: SessionAccess = {
  generation: 1,
  current: loadTokens,
  async refresh() {
    const tokens = loadTokens();
    if (!tokens?.refresh_token) return null;
    try {
      const answer = await refreshAuthTokens(tokens.refresh_token);
      const next = { ...tokens, access_token: answer.access ?? tokens.access_token };
      saveTokens(next);
      return next;
    } catch {
      return null;
    }
  },
  expire() {
    expiredCalls += 1;
    clearTokens();
  },
};
const ServiceClient = createServiceClient(session);

beforeEach(() => {
  expiredCalls = 0;
  saveTokens(stored);
});

afterEach(() => localStorage.clear());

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

  it('fails a 403 with the status text and keeps the user signed in', async () => {
    stubFetch(() => textResponse('{}', 403, 'Forbidden'));
    await expect(ServiceClient(ME)).rejects.toThrow('API request failed: Forbidden');
    expect(loadTokens()).toEqual(stored);
    expect(expiredCalls).toBe(0);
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
