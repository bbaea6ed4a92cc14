// The page's failures: every failure the page meets is one of these classes, and
// describeError turns any failure into what a person reads. Decide a failure's kind
// from its class and code, never from its message text.

/** The kinds of host failure, as the host names them. */
export type HostErrorCode =
  | 'failed'
  | 'invalid_argument'
  | 'not_found'
  | 'refused'
  | 'io'
  | 'network'
  | 'cancelled'
  | 'bad_signature'
  | 'bad_release';

const HOST_CODES: ReadonlySet<string> = new Set<HostErrorCode>([
  'failed',
  'invalid_argument',
  'not_found',
  'refused',
  'io',
  'network',
  'cancelled',
  'bad_signature',
  'bad_release',
]);

/** The host refused or failed a bridge call. */
export class HostError extends Error {
  override name = 'HostError';
  constructor(
    readonly op: string,
    readonly code: HostErrorCode,
    message: string,
  ) {
    super(message);
  }

  /**
   * What the host rejected `op` with: the JSON text `{code, message}`, carried as the
   * rejection's message (or as the rejection itself). Anything else keeps its text with
   * the code "failed".
   */
  static fromRejection(op: string, reason: unknown): HostError {
    const text =
      typeof reason === 'string'
        ? reason
        : reason instanceof Error
          ? reason.message
          : String((reason as { message?: unknown } | null)?.message ?? reason);
    try {
      const parsed: unknown = JSON.parse(text);
      if (parsed && typeof parsed === 'object') {
        const { code, message } = parsed as { code?: unknown; message?: unknown };
        if (typeof code === 'string' && typeof message === 'string') {
          return new HostError(
            op,
            HOST_CODES.has(code) ? (code as HostErrorCode) : 'failed',
            message,
          );
        }
      }
    } catch {
      // not the host's JSON: the text is the message
    }
    return new HostError(op, 'failed', text);
  }
}

/** The service answered a request with a status that is not a success. */
export class ApiError extends Error {
  override name = 'ApiError';
  constructor(
    readonly status: number,
    readonly url: string,
    message: string,
  ) {
    super(message);
  }
}

export const SESSION_EXPIRED = 'Session expired. Please log in again.';

/** No usable token could be had: the user is signed out. */
export class SessionExpiredError extends Error {
  override name = 'SessionExpiredError';
  constructor() {
    super(SESSION_EXPIRED);
  }
}

/** The message a failure carries: an error's (or error-like object's) non-empty message. */
export function messageOf(failure: unknown): string | undefined {
  if (failure && typeof failure === 'object' && 'message' in failure) {
    const message = (failure as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return undefined;
}

function jsonText(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

export interface ErrorDescription {
  /** The failure's own message, or the fallback when it has none. */
  message: string;
  /** For a closer look: which host call failed and how, a stack, or the value as JSON. */
  detail: string;
}

/** What a person is shown for any failure. */
export function describeError(failure: unknown, fallback = 'Unknown error'): ErrorDescription {
  const message = messageOf(failure) ?? fallback;
  let detail: string;
  if (failure instanceof HostError) detail = `${failure.op} failed (${failure.code})`;
  else if (failure instanceof ApiError) detail = `${failure.status} from ${failure.url}`;
  else {
    const stack = (failure as { stack?: unknown } | null)?.stack;
    detail = typeof stack === 'string' && stack ? stack : jsonText(failure);
  }
  return { message, detail };
}
