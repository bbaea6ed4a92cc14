import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HostError } from '../errors';
import { FakeShell, setShell } from '../shell';
import { deferred, jsonResponse, stubFetch, textResponse } from '../testing/fetchStub';
import { LoginScreen } from './LoginScreen';
import { type AuthTokens, saveTokens } from '../api/tokens';

const TOKENS = {
  access_token: 'fresh-access',
  refresh_token: 'fresh-refresh',
  expires_at: '2099-01-01T00:00:00Z',
};

let shell: FakeShell;

beforeEach(() => {
  shell = new FakeShell();
  setShell(shell);
});

afterEach(() => setShell(null));

const generate = () => screen.getByRole('button', { name: /Generate Code/ });
const submit = () => screen.getByRole('button', { name: /Verify & Login|Verifying\.\.\./ });
const boxes = () => screen.getAllByRole('textbox') as HTMLInputElement[];

async function renderReady(onLogin: (tokens: AuthTokens) => void = () => {}) {
  render(<LoginScreen onLogin={onLogin} />);
  await waitFor(() => expect(generate()).toBeEnabled());
}

describe('LoginScreen controls', () => {
  it('enables the buttons as device information and digits arrive', async () => {
    render(<LoginScreen onLogin={() => {}} />);
    expect(screen.getByRole('heading', { name: 'Device Authentication' })).toBeInTheDocument();
    expect(generate()).toBeDisabled();
    expect(submit()).toBeDisabled();
    await waitFor(() => expect(generate()).toBeEnabled());

    await userEvent.keyboard('12345');
    expect(submit()).toBeDisabled();
    expect(generate()).toBeEnabled();

    await userEvent.keyboard('6');
    expect(submit()).toBeEnabled();
    expect(generate()).toBeDisabled();
    expect(boxes().map((b) => b.value)).toEqual(['1', '2', '3', '4', '5', '6']);
  });

  it('signs in, then posts "app_login" with the new access token', async () => {
    const verify = deferred<Response>();
    const { requests } = stubFetch((request) =>
      request.path === '/api/auth/device-approval/verify/' ? verify.promise : jsonResponse({}),
    );
    const onLogin = vi.fn((tokens: AuthTokens) => saveTokens(tokens));
    await renderReady(onLogin);
    await userEvent.keyboard('123456{Enter}');

    expect(submit()).toHaveTextContent('Verifying...');
    expect(submit()).toBeDisabled();
    expect(boxes().every((b) => b.disabled)).toBe(true);

    verify.resolve(jsonResponse(TOKENS));
    await waitFor(() => expect(requests).toHaveLength(2));
    expect(onLogin).toHaveBeenCalledWith(TOKENS);
    expect(requests[0].body).toEqual({ approval_code: '123456' });
    expect(requests[1].body).toEqual({ event_name: 'app_login' });
    expect(requests[1].headers.get('Authorization')).toBe('Bearer fresh-access');
    await waitFor(() => expect(submit()).toHaveTextContent('Verify & Login'));
  });

  it('shows the service message in the error style, and typing clears it', async () => {
    stubFetch(() =>
      textResponse('{"error":"Invalid or expired approval code"}', 400, 'Bad Request'),
    );
    const onLogin = vi.fn();
    const { container } = render(<LoginScreen onLogin={onLogin} />);
    await waitFor(() => expect(generate()).toBeEnabled());
    await userEvent.keyboard('999999');
    await userEvent.click(submit());

    expect(await screen.findByRole('alert')).toHaveTextContent('Invalid or expired approval code');
    expect(container.querySelector('.otp-input-group')).toHaveClass('error');
    expect(onLogin).not.toHaveBeenCalled();
    expect(submit()).toHaveTextContent('Verify & Login');

    await userEvent.click(boxes()[5]);
    await userEvent.keyboard('{Backspace}');
    expect(screen.queryByRole('alert')).toBeNull();
    expect(container.querySelector('.otp-input-group')).not.toHaveClass('error');
  });

  it('refuses to verify before the device information is gathered', async () => {
    const { requests } = stubFetch(() => jsonResponse(TOKENS));
    vi.spyOn(shell, 'invoke').mockReturnValue(new Promise(() => {}));
    render(<LoginScreen onLogin={() => {}} />);
    await userEvent.keyboard('123456');
    await userEvent.click(submit());
    expect(await screen.findByRole('alert')).toHaveTextContent('Device info not found');
    expect(requests).toHaveLength(0);
  });

  it('shows the transport message when the service cannot be reached', async () => {
    stubFetch(() => Promise.reject(new TypeError('Failed to fetch')));
    await renderReady();
    await userEvent.keyboard('123456');
    await userEvent.click(submit());
    expect(await screen.findByRole('alert')).toHaveTextContent('Failed to fetch');
  });
});

describe('LoginScreen approval page', () => {
  it('asks the URL opener for the website approval page and shows nothing else', async () => {
    await renderReady();
    await userEvent.click(generate());
    expect(shell.openedUrls).toEqual(['https://127.0.0.1:7443/device-approval']);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    { name: 'opens a new browser window when the opener fails', opened: {} as Window, alert: null },
    {
      name: 'tells the user when no browser window results either',
      opened: null,
      alert: /Failed to open the browser/,
    },
  ])('$name', async ({ opened, alert }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const open = vi.spyOn(window, 'open').mockReturnValue(opened);
    shell.failures['opener.open_url'] = new Error('opener unavailable');
    await renderReady();
    await userEvent.click(generate());
    await waitFor(() =>
      expect(open).toHaveBeenCalledWith('https://127.0.0.1:7443/device-approval', '_blank'),
    );
    expect(warn).toHaveBeenCalledTimes(2);
    if (alert) expect(await screen.findByRole('alert')).toHaveTextContent(alert);
    else expect(screen.queryByRole('alert')).toBeNull();
  });

  it('skips the extra warning when the opener is not there at all', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(window, 'open').mockReturnValue({} as Window);
    shell.failures['opener.open_url'] = new HostError(
      'opener.open_url',
      'not_found',
      'Operation "opener.open_url" is not available',
    );
    await renderReady();
    await userEvent.click(generate());
    await waitFor(() => expect(warn).toHaveBeenCalledTimes(1));
  });
});
