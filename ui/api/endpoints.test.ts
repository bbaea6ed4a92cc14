import { describe, expect, it } from 'vitest';
import { jsonResponse, stubFetch, textResponse } from '../testing/fetchStub';
import { ApiError } from '../errors';
import { storedTokenEndpoints } from '../testing/endpoints';
import { flattenHolidayGroups, verifyApprovalCode } from './endpoints';
import { saveTokens } from './tokens';

const { getDstTransitions, getHolidays, getWorkspaceUsers } = storedTokenEndpoints();

describe('verifyApprovalCode', () => {
  it.each([
    ['null', 'null'],
    ['an empty record', '{}'],
    ['a record without the refresh token', '{"access_token":"a"}'],
    ['tokens that are not text', '{"access_token":1,"refresh_token":["r"]}'],
    ['a body that is not JSON', 'ok'],
  ])('refuses a successful answer with %s', async (_name, body) => {
    stubFetch(() => textResponse(body, 200, 'OK'));
    await expect(verifyApprovalCode('123456')).rejects.toThrow(
      new Error('Failed to verify approval code'),
    );
  });

  it('posts the code without Authorization and returns the record whole', async () => {
    const record = {
      access_token: 'a',
      refresh_token: 'r',
      expires_at: '2099-01-01T00:00:00Z',
      extra: true,
    };
    const { requests } = stubFetch(() => jsonResponse(record));
    await expect(verifyApprovalCode('123456')).resolves.toEqual(record);
    expect(requests[0]).toMatchObject({
      method: 'POST',
      path: '/api/auth/device-approval/verify/',
      body: { approval_code: '123456' },
    });
    expect(requests[0].headers.get('Content-Type')).toBe('application/json');
    expect(requests[0].headers.get('Authorization')).toBeNull();
  });

  it.each([
    {
      name: 'the error member of a JSON body',
      body: '{"error":"Code expired","detail":"ignored"}',
      statusText: 'Bad Request',
      message: 'Code expired',
    },
    {
      name: 'the detail member when there is no error',
      body: '{"detail":"Invalid code"}',
      statusText: 'Bad Request',
      message: 'Invalid code',
    },
    {
      name: 'the default for JSON with neither',
      body: '{"other":1}',
      statusText: 'Bad Request',
      message: 'Failed to verify approval code',
    },
    {
      name: 'the status text for a body that is not JSON',
      body: '<html>oops</html>',
      statusText: 'Bad Gateway',
      message: 'Bad Gateway',
    },
    {
      name: 'the default for a non-JSON body and an empty status text',
      body: 'oops',
      statusText: '',
      message: 'Failed to verify approval code',
    },
  ])('fails with $name', async ({ body, statusText, message }) => {
    stubFetch(() => textResponse(body, 400, statusText));
    const failure = await verifyApprovalCode('000000').catch((error: unknown) => error);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ message, status: 400 });
  });
});

describe('holiday flattening', () => {
  it('lists every holiday in group order, each carrying its group country over its own', () => {
    const data = flattenHolidayGroups([
      {
        country: 'Germany',
        country_code: 'DE',
        holidays: [
          { date: '2026-10-03', name: 'Unity Day' },
          {
            date: '2026-12-25',
            name: 'Christmas',
            country: 'Austria',
            country_code: 'AT',
            subdivision: 'BY',
          },
        ],
      },
      {
        country: 'Japan',
        country_code: 'JP',
        holidays: [
          { date: '2026-11-03', name: 'Culture Day' },
          { date: '2026-11-23', name: 'Labour Thanksgiving' },
        ],
      },
    ]);
    expect(data.holidays.map((h) => [h.name, h.country, h.country_code])).toEqual([
      ['Unity Day', 'Germany', 'DE'],
      ['Christmas', 'Germany', 'DE'],
      ['Culture Day', 'Japan', 'JP'],
      ['Labour Thanksgiving', 'Japan', 'JP'],
    ]);
    expect(data.holidays[1].subdivision).toBe('BY');
  });

  it.each([
    { name: 'a response that is not a list', body: { holidays: [] } },
    { name: 'a group without a holidays list', body: [{ country: 'Germany', country_code: 'DE' }] },
  ])('fails the call for $name', async ({ body }) => {
    saveTokens({ access_token: 'a' });
    stubFetch(() => jsonResponse(body));
    await expect(getHolidays(5)).rejects.toThrow();
  });
});

describe('workspace paths', () => {
  it('puts the workspace identifier into the path as text and sends only the bearer header', async () => {
    saveTokens({ access_token: 'a' });
    const { requests } = stubFetch(() => jsonResponse({ users: [] }));
    await getWorkspaceUsers(17);
    await getWorkspaceUsers('team-a');
    expect(requests.map((r) => r.path)).toEqual([
      '/api/workspace/17/users/',
      '/api/workspace/team-a/users/',
    ]);
    expect(requests[0].method).toBe('GET');
    expect([...requests[0].headers.keys()]).toEqual(['authorization']);
  });

  it.each(['.', '..'])('refuses the identifier %j, which would name another path', async (id) => {
    saveTokens({ access_token: 'a' });
    const { requests } = stubFetch(() => jsonResponse({ users: [] }));
    for (const load of [getWorkspaceUsers, getHolidays, getDstTransitions]) {
      await expect(load(id)).rejects.toThrow(`Invalid workspace id: ${id}`);
    }
    expect(requests).toEqual([]);
  });

  it('keeps an identifier from changing the path', async () => {
    saveTokens({ access_token: 'a' });
    const { requests } = stubFetch(() => jsonResponse({ users: [] }));
    await getWorkspaceUsers('../../admin');
    expect(requests[0].path).toBe('/api/workspace/..%2F..%2Fadmin/users/');
  });
});
