import { beforeEach, describe, expect, it, vi } from 'vitest';
import { jsonResponse, stubFetch, textResponse } from '../testing/fetchStub';
import { TOKENS_KEY, loadTokens, saveTokens } from '../api/tokens';
import { trackEvent } from './usage';

let debug: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
});

describe('trackEvent', () => {
  it('posts the event name with the stored bearer token', async () => {
    saveTokens({ access_token: 'acc', refresh_token: 'r' });
    const { requests } = stubFetch(() => jsonResponse({}));
    await trackEvent('app_open');
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({
      method: 'POST',
      path: '/api/auth/device-approval/track-event/',
      body: { event_name: 'app_open' },
    });
    expect(requests[0].headers.get('Authorization')).toBe('Bearer acc');
    expect(requests[0].headers.get('Content-Type')).toBe('application/json');
  });

  it('sends nothing while signed out', async () => {
    const { requests } = stubFetch(() => jsonResponse({}));
    await trackEvent('app_open');
    expect(requests).toHaveLength(0);
  });

  it('removes an expired record and sends nothing', async () => {
    saveTokens({ access_token: 'acc', expires_at: '2000-01-01T00:00:00Z' });
    const { requests } = stubFetch(() => jsonResponse({}));
    await trackEvent('app_close');
    expect(requests).toHaveLength(0);
    expect(localStorage.getItem(TOKENS_KEY)).toBeNull();
  });

  it('logs a 401 at debug level, does not refresh and leaves the user signed in', async () => {
    saveTokens({ access_token: 'acc', refresh_token: 'r' });
    const { requests } = stubFetch(() => textResponse('', 401, 'Unauthorized'));
    await expect(trackEvent('app_login')).resolves.toBeUndefined();
    expect(requests).toHaveLength(1);
    expect(debug).toHaveBeenCalledWith('Failed to track event "app_login": Unauthorized');
    expect(loadTokens()).toMatchObject({ access_token: 'acc' });
  });

  it('logs a transport failure at debug level and resolves', async () => {
    saveTokens({ access_token: 'acc' });
    const failure = new TypeError('Failed to fetch');
    stubFetch(() => Promise.reject(failure));
    await expect(trackEvent('app_open')).resolves.toBeUndefined();
    expect(debug).toHaveBeenCalledWith('Error tracking event "app_open":', failure);
  });
});
