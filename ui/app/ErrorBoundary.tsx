// Catches drawing failures of the signed-in views: reports them, opens the
// error-reporting service's feedback dialog and offers a reload.
import * as Sentry from '@sentry/react';
import type { ReactNode } from 'react';
import { describeError } from '../errors';

function failureMessage(error: unknown): string {
  return describeError(error, String(error)).message;
}

export function reloadPage(): void {
  window.location.reload();
}

export interface ErrorFallbackProps {
  error: unknown;
  onReload?: () => void;
}

export function ErrorFallback({ error, onReload = reloadPage }: ErrorFallbackProps) {
  return (
    <div className="error-boundary" style={{ padding: 20, textAlign: 'center' }}>
      <h2>Something went wrong</h2>
      <p>{failureMessage(error)}</p>
      <button type="button" className="refresh-button" onClick={() => onReload()}>
        Reload
      </button>
    </div>
  );
}

export interface AppErrorBoundaryProps {
  children: ReactNode;
  onReload?: () => void;
}

export function AppErrorBoundary({ children, onReload }: AppErrorBoundaryProps) {
  return (
    <Sentry.ErrorBoundary
      showDialog
      fallback={({ error }) => <ErrorFallback error={error} onReload={onReload} />}
    >
      {children}
    </Sentry.ErrorBoundary>
  );
}
