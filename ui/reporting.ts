// UI-side error reporting: uncaught errors, unhandled rejections and the error
// boundary's reports go to the DSN from the build settings.
import * as Sentry from '@sentry/react';
import { settings } from './settings';

export const reportingOptions = {
  dsn: settings.sentryDsn,
  environment: 'development',
  tracesSampleRate: 0,
  profilesSampleRate: 0,
  debug: false,
};

export function startErrorReporting(): void {
  if (!settings.sentryDsn) return;
  Sentry.init(reportingOptions);
}
