// Test helpers: the service's addresses and a stored record, and its endpoints over the stored token record, with no refresh and
// an expiry that only clears the record (the session store's part is tested on its own).
import { type SessionAccess, createServiceClient } from '../api/client';
import { type ServiceEndpoints, serviceEndpoints } from '../api/endpoints';
import { type AuthTokens, clearTokens, loadTokens } from '../api/tokens';

export const storedTokenSession: SessionAccess = {
  generation: 0,
  current: loadTokens,
  refresh: async () => null,
  expire: clearTokens,
};

export function storedTokenEndpoints(): ServiceEndpoints {
  return serviceEndpoints(createServiceClient(storedTokenSession));
}

export const API = 'https://127.0.0.1:7443';
export const ME = `${API}/api/users/me/`;
export const REFRESH_PATH = '/api/auth/token/refresh/';

/** A stored record that expires far ahead, with a member the client must pass through. */
export const STORED_TOKENS: AuthTokens = {
  access_token: 'old-access',
  refresh_token: 'old-refresh',
  expires_at: '2099-01-01T00:00:00Z',
  user_id: 7,
};
