import { fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { describe, expect, it } from 'vitest';
import { OtpInput } from './OtpInput';

/** Feeds the reported value straight back, as the login screen does. */
function Harness({
  initial = '',
  length = 6,
  reports,
}: {
  initial?: string;
  length?: number;
  reports?: string[];
}) {
  const [value, setValue] = useState(initial);
  return (
    <OtpInput
      length={length}
      value={value}
      onChange={(next) => {
        reports?.push(next);
        setValue(next);
      }}
    />
  );
}

function boxes(): HTMLInputElement[] {
  return screen.getAllByRole('textbox') as HTMLInputElement[];
}

function values(): string[] {
  return boxes().map((b) => b.value);
}

describe('OtpInput', () => {
  it('draws labelled numeric boxes with the separator after the third of six, and focuses the first', () => {
    const { container } = render(<Harness initial="12" />);
    expect(boxes().map((b) => b.getAttribute('aria-label'))).toEqual(
      [1, 2, 3, 4, 5, 6].map((n) => `OTP digit ${n}`),
    );
    expect(boxes()[0]).toHaveAttribute('inputmode', 'numeric');
    const group = container.querySelector('.otp-input-group')!;
    expect([...group.children].map((el) => el.className)).toEqual([
      'otp-input filled',
      'otp-input filled',
      'otp-input',
      'otp-separator',
      'otp-input',
      'otp-input',
      'otp-input',
    ]);
    expect(boxes()[0]).toHaveFocus();
  });

  it('draws eight boxes and no separator by default', () => {
    const { container } = render(<OtpInput value="" onChange={() => {}} autoFocus={false} />);
    expect(boxes()).toHaveLength(8);
    expect(container.querySelector('.otp-separator')).toBeNull();
    expect(document.body).toHaveFocus();
  });

  it('moves on after each typed digit, and back after a letter', async () => {
    const reports: string[] = [];
    render(<Harness reports={reports} />);
    await userEvent.keyboard('12');
    expect(boxes()[2]).toHaveFocus();
    await userEvent.keyboard('a');
    expect(values()).toEqual(['1', '2', '', '', '', '']);
    expect(boxes()[1]).toHaveFocus();
    await userEvent.keyboard('7');
    expect(values()).toEqual(['1', '7', '', '', '', '']);
    expect(reports).toEqual(['1', '12', '12', '17']);
  });

  it('packs a digit typed after empty boxes to the left', async () => {
    render(<Harness initial="1" />);
    await userEvent.click(boxes()[4]);
    await userEvent.keyboard('5');
    expect(values()).toEqual(['1', '5', '', '', '', '']);
  });

  it('replaces a box content on focus so the typed digit wins', async () => {
    render(<Harness initial="123" />);
    await userEvent.click(boxes()[1]);
    await userEvent.keyboard('9');
    expect(values()).toEqual(['1', '9', '3', '', '', '']);
    expect(boxes()[2]).toHaveFocus();
  });

  it.each([
    {
      name: 'Backspace in an empty box empties the box before and moves there',
      initial: '12',
      box: 2,
      key: '{Backspace}',
      digits: ['1', '', '', '', '', ''],
      focus: 1,
    },
    {
      name: 'Backspace in a filled middle box shifts later digits left',
      initial: '1234',
      box: 1,
      key: '{Backspace}',
      digits: ['1', '3', '4', '', '', ''],
      focus: 1,
    },
    {
      name: 'Backspace in the first empty box keeps everything',
      initial: '',
      box: 0,
      key: '{Backspace}',
      digits: ['', '', '', '', '', ''],
      focus: 0,
    },
    {
      name: 'Delete empties the box and keeps the focus',
      initial: '123',
      box: 0,
      key: '{Delete}',
      digits: ['2', '3', '', '', '', ''],
      focus: 0,
    },
    {
      name: 'left arrow moves back',
      initial: '123',
      box: 2,
      key: '{ArrowLeft}',
      digits: ['1', '2', '3', '', '', ''],
      focus: 1,
    },
    {
      name: 'right arrow moves on',
      initial: '123',
      box: 2,
      key: '{ArrowRight}',
      digits: ['1', '2', '3', '', '', ''],
      focus: 3,
    },
    {
      name: 'right arrow stays in the last box',
      initial: '123456',
      box: 5,
      key: '{ArrowRight}',
      digits: ['1', '2', '3', '4', '5', '6'],
      focus: 5,
    },
  ])('$name', async ({ initial, box, key, digits, focus }) => {
    render(<Harness initial={initial} />);
    await userEvent.click(boxes()[box]);
    await userEvent.keyboard(key);
    expect(values()).toEqual(digits);
    expect(boxes()[focus]).toHaveFocus();
  });

  it.each([
    {
      name: 'digits mixed with a dash and a space fill every box, focus on the last',
      text: '12-3 456',
      box: 3,
      digits: ['1', '2', '3', '4', '5', '6'],
      focus: 5,
    },
    {
      name: 'too many digits are cut at the box count',
      text: '98765432',
      box: 0,
      digits: ['9', '8', '7', '6', '5', '4'],
      focus: 5,
    },
    {
      name: 'fewer digits leave later boxes alone and focus the next box',
      text: '77',
      box: 5,
      digits: ['7', '7', '3', '', '', ''],
      focus: 2,
    },
    {
      name: 'text without digits changes nothing',
      text: 'abc-',
      box: 1,
      digits: ['1', '2', '3', '', '', ''],
      focus: 1,
    },
  ])('paste: $name', async ({ text, box, digits, focus }) => {
    render(<Harness initial="123" />);
    await userEvent.click(boxes()[box]);
    await userEvent.paste(text);
    expect(values()).toEqual(digits);
    expect(boxes()[focus]).toHaveFocus();
  });

  it('refills the boxes when the value changes from outside', () => {
    const { rerender } = render(<OtpInput length={6} value="1234" onChange={() => {}} />);
    rerender(<OtpInput length={6} value="9" onChange={() => {}} />);
    expect(values()).toEqual(['9', '', '', '', '', '']);
    rerender(<OtpInput length={3} value="98765" onChange={() => {}} />);
    expect(values()).toEqual(['9', '8', '7']);
  });

  it('disables every box and marks the group in the error style', () => {
    const { container } = render(
      <OtpInput length={6} value="1" onChange={() => {}} disabled error />,
    );
    expect(boxes().every((b) => b.disabled)).toBe(true);
    expect(container.querySelector('.otp-input-group')).toHaveClass('error');
  });

  it('takes only the last digit when a box receives several characters', () => {
    const reports: string[] = [];
    render(<Harness reports={reports} />);
    fireEvent.change(boxes()[0], { target: { value: '4x7' } });
    expect(values()[0]).toBe('7');
    expect(reports).toEqual(['7']);
  });
});
