// Test helper: the service's endpoints over the stored token record, with no refresh and
// an expiry that only clears the record (the session store's part is tested on its own).
import { type SessionAccess, createServiceClient } from '../api/client';
import { type ServiceEndpoints, serviceEndpoints } from '../api/endpoints';
import { clearTokens, loadTokens } from '../api/tokens';

export const storedTokenSession: SessionAccess = {
  generation: 0,
  current: loadTokens,
  refresh: async () => null,
  expire: clearTokens,
};

export function storedTokenEndpoints(): ServiceEndpoints {
  return serviceEndpoints(createServiceClient(storedTokenSession));
}
