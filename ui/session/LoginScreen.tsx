// The signed-out screen: a six-digit approval code from the website, exchanged
// for tokens.
import { CircleAlert, ExternalLink } from 'lucide-react';
import { type FormEvent, type MouseEvent, useEffect, useState } from 'react';
import { HostError, messageOf } from '../errors';
import { settings } from '../settings';
import { openUrl } from '../shell';
import { verifyApprovalCode } from '../api/endpoints';
import { type DeviceInfo, getDeviceId, getDeviceName, getDeviceType } from './device';
import { OtpInput } from './OtpInput';
import type { AuthTokens } from '../api/tokens';
import { trackEvent } from './usage';

export const CODE_LENGTH = 6;

export interface LoginScreenProps {
  onLogin: (tokens: AuthTokens) => void;
}

/** "123456" → "123-456"; up to three digits stay as they are. */
export function formatCode(digits: string): string {
  return digits.length <= 3 ? digits : `${digits.slice(0, 3)}-${digits.slice(3)}`;
}

function textOf(failure: unknown): string {
  if (failure === undefined || failure === null) return '';
  if (typeof failure === 'object' && !(failure instanceof Error)) {
    try {
      return JSON.stringify(failure) ?? '';
    } catch {
      return String(failure);
    }
  }
  return String(failure);
}

/** The text shown for a failed sign-in. */
export function loginErrorText(failure: unknown): string {
  const message = messageOf(failure);
  if (message) return message;
  if (failure && typeof failure === 'object' && 'error' in failure) {
    const error = (failure as { error?: unknown }).error;
    if (error !== undefined && error !== null && String(error) !== '') return String(error);
  }
  return textOf(failure) || 'Invalid approval code';
}

function ownPropertiesJson(failure: unknown): string {
  try {
    if (failure && typeof failure === 'object') {
      return JSON.stringify(failure, Object.getOwnPropertyNames(failure));
    }
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

export function LoginScreen({ onLogin }: LoginScreenProps) {
  const [code, setCode] = useState('');
  const [verifying, setVerifying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [deviceInfo, setDeviceInfo] = useState<DeviceInfo | null>(null);

  const ready = deviceInfo !== null;
  const digits = code.replace(/-/g, '');
  const complete = digits.length === CODE_LENGTH;

  useEffect(() => {
    let active = true;
    (async () => {
      try {
        const device_id = await getDeviceId();
        const device_name = await getDeviceName();
        const device_type = await getDeviceType();
        if (active) setDeviceInfo({ device_id, device_name, device_type });
      } catch (failure) {
        if (active) setError(messageOf(failure) ?? 'Failed to get device information');
      }
    })();
    return () => {
      active = false;
    };
  }, []);

  const handleCodeChange = (value: string) => {
    if (error) setError(null);
    setCode(formatCode(value));
  };

  const handleSubmit = async (e: FormEvent) => {
    e.preventDefault();
    setError(null);
    if (!complete) {
      setError('Please enter the complete 6-digit code');
      return;
    }
    setVerifying(true);
    try {
      if (!deviceInfo) throw new Error('Device info not found');
      const tokens = await verifyApprovalCode(digits);
      onLogin(tokens);
      await trackEvent('app_login');
    } catch (failure) {
      setError(loginErrorText(failure));
    } finally {
      setVerifying(false);
    }
  };

  const handleGenerateCode = async (e: MouseEvent<HTMLButtonElement>) => {
    e.preventDefault();
    e.stopPropagation();
    setError(null);
    if (!ready) {
      setError('Device information not ready. Please wait...');
      return;
    }
    const url = `${settings.websiteOrigin}/device-approval`;
    try {
      await openUrl(url);
      return;
    } catch (openerError) {
      console.error('URL opener failed to open the approval page:', openerError);
      console.error(
        'Error type:',
        openerError === null
          ? 'null'
          : typeof openerError === 'object'
            ? (openerError.constructor?.name ?? 'object')
            : typeof openerError,
      );
      console.error('Error stringified:', ownPropertiesJson(openerError));
      // A host without the opener says so (not_found); anything else is the opener's failure.
      if (!(openerError instanceof HostError && openerError.code === 'not_found')) {
        console.warn('URL opener reported an error; trying the fallback next.');
      }
    }
    console.warn('URL opener failed; opening the approval page in a new browser window instead.');
    try {
      const opened = window.open(url, '_blank');
      if (!opened) {
        console.error('Opening a new browser window did not produce a window.');
        setError('Failed to open the browser. See the console for the URL opener error.');
      }
    } catch (windowError) {
      console.error('Opening a new browser window failed:', windowError);
      setError('Failed to open the browser. The URL opener error was written to the console.');
    }
  };

  return (
    <div className="login-container">
      <div className="login-card">
        <div className="login-header">
          <h1>Device Authentication</h1>
        </div>
        <form className="login-form" onSubmit={handleSubmit} noValidate>
          <div className="form-group">
            <label>Enter Approval Code</label>
            <OtpInput
              length={CODE_LENGTH}
              value={digits}
              onChange={handleCodeChange}
              disabled={verifying}
              error={error !== null}
            />
            {/* Always present, so that screen readers announce an error as it appears. */}
            <div className="login-status" aria-live="assertive">
              {error !== null && (
                <div className="alert alert-error" role="alert">
                  <CircleAlert size={16} aria-hidden="true" />
                  <span>{error}</span>
                </div>
              )}
            </div>
            <p className="otp-help-text">
              Enter the 6-character code generated via clicking the link below.
            </p>
          </div>
          <button
            type="button"
            className="btn-primary btn-generate"
            onClick={handleGenerateCode}
            disabled={!ready || complete}
          >
            Generate Code
            <ExternalLink size={16} aria-hidden="true" />
          </button>
          <button type="submit" className="btn-primary" disabled={verifying || !complete}>
            {verifying ? 'Verifying...' : 'Verify & Login'}
          </button>
        </form>
      </div>
    </div>
  );
}
