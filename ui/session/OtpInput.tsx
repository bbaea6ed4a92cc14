// A row of one-digit boxes. The reported value is always the boxes' texts
// joined in order, so a parent that feeds it back keeps the digits packed to
// the left.
import {
  type ClipboardEvent,
  type ChangeEvent,
  type FocusEvent,
  type KeyboardEvent,
  Fragment,
  useEffect,
  useRef,
  useState,
} from 'react';

export interface OtpInputProps {
  length?: number;
  value: string;
  onChange: (value: string) => void;
  disabled?: boolean;
  error?: boolean;
  autoFocus?: boolean;
}

function fill(value: string, length: number): string[] {
  return Array.from({ length }, (_, i) => value[i] ?? '');
}

function digitsOf(text: string): string {
  return text.replace(/[^0-9]/g, '');
}

export function OtpInput({
  length = 8,
  value,
  onChange,
  disabled = false,
  error = false,
  autoFocus = true,
}: OtpInputProps) {
  const [boxes, setBoxes] = useState(() => fill(value, length));
  const inputs = useRef<(HTMLInputElement | null)[]>([]);

  useEffect(() => {
    setBoxes(fill(value, length));
  }, [value, length]);

  useEffect(() => {
    if (autoFocus) inputs.current[0]?.focus();
    // Only when first shown.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const focusBox = (i: number) => inputs.current[i]?.focus();

  const update = (next: string[]) => {
    setBoxes(next);
    onChange(next.join(''));
  };

  const handleChange = (i: number) => (e: ChangeEvent<HTMLInputElement>) => {
    const digits = digitsOf(e.target.value);
    const next = [...boxes];
    if (!digits) {
      next[i] = '';
      update(next);
      if (i > 0) focusBox(i - 1);
      return;
    }
    next[i] = digits[digits.length - 1];
    update(next);
    if (i < length - 1) focusBox(i + 1);
  };

  const handleKeyDown = (i: number) => (e: KeyboardEvent<HTMLInputElement>) => {
    switch (e.key) {
      case 'Backspace': {
        e.preventDefault();
        const next = [...boxes];
        if (next[i]) {
          next[i] = '';
        } else if (i > 0) {
          next[i - 1] = '';
          focusBox(i - 1);
        }
        update(next);
        break;
      }
      case 'Delete': {
        e.preventDefault();
        const next = [...boxes];
        next[i] = '';
        update(next);
        break;
      }
      case 'ArrowLeft':
        if (i > 0) {
          e.preventDefault();
          focusBox(i - 1);
        }
        break;
      case 'ArrowRight':
        if (i < length - 1) {
          e.preventDefault();
          focusBox(i + 1);
        }
        break;
      default:
        break;
    }
  };

  const handlePaste = (e: ClipboardEvent<HTMLInputElement>) => {
    e.preventDefault();
    const digits = digitsOf(e.clipboardData.getData('text')).slice(0, length);
    if (!digits) return;
    const next = [...boxes];
    for (let k = 0; k < digits.length; k++) next[k] = digits[k];
    update(next);
    focusBox(Math.min(digits.length, length - 1));
  };

  const handleFocus = (e: FocusEvent<HTMLInputElement>) => e.target.select();

  return (
    <div className="otp-container">
      <div className={error ? 'otp-input-group error' : 'otp-input-group'}>
        {boxes.map((digit, i) => (
          <Fragment key={i}>
            <input
              ref={(el) => {
                inputs.current[i] = el;
              }}
              className={digit ? 'otp-input filled' : 'otp-input'}
              type="text"
              inputMode="numeric"
              autoComplete="one-time-code"
              maxLength={1}
              value={digit}
              disabled={disabled}
              aria-label={`OTP digit ${i + 1}`}
              onChange={handleChange(i)}
              onKeyDown={handleKeyDown(i)}
              onPaste={handlePaste}
              onFocus={handleFocus}
            />
            {length === 6 && i === 2 && <span className="otp-separator">-</span>}
          </Fragment>
        ))}
      </div>
    </div>
  );
}
