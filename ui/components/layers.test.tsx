import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { type ReactNode, useRef, useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { moveFocusByKey, openLayerCount, useLayer } from './layers';

/**
 * A toggle button and, while open, a layer holding a button of its own and `children` (a
 * nested layer). `withOpener`: the toggle is named as the layer's opener.
 */
function Layer({
  name,
  children,
  withOpener = false,
}: {
  name: string;
  children?: ReactNode;
  withOpener?: boolean;
}) {
  const [open, setOpen] = useState(false);
  const toggle = useRef<HTMLButtonElement>(null);
  const container = useRef<HTMLDivElement>(null);
  useLayer(open, () => setOpen(false), {
    container,
    opener: withOpener ? toggle : undefined,
  });
  return (
    <div>
      <button ref={toggle} type="button" onClick={() => setOpen((o) => !o)}>
        {`toggle ${name}`}
      </button>
      {open && (
        <div ref={container} data-testid={name}>
          <button type="button">{`inside ${name}`}</button>
          {children}
        </div>
      )}
    </div>
  );
}

/** Presses Escape where the focus is; true when the page handled it (prevented its default). */
function escape(init: Partial<KeyboardEventInit> = {}): boolean {
  return !fireEvent.keyDown(document.activeElement ?? document.body, { key: 'Escape', ...init });
}

function openByKeyboard(name: string): void {
  const toggle = screen.getByRole('button', { name: `toggle ${name}` });
  toggle.focus();
  fireEvent.click(toggle);
  screen.getByRole('button', { name: `inside ${name}` }).focus();
}

const isOpen = (name: string) => screen.queryByTestId(name) !== null;

afterEach(() => {
  // Whatever a test left open goes with its unmounting: the stack is empty again.
  cleanup();
  expect(openLayerCount()).toBe(0);
});

describe('the Escape stack', () => {
  it('closes the innermost layer first, one per Escape, then leaves the key to the host', () => {
    render(
      <Layer name="menu">
        <Layer name="dialog" />
      </Layer>,
    );
    openByKeyboard('menu');
    openByKeyboard('dialog');
    expect(openLayerCount()).toBe(2);

    expect(escape()).toBe(true);
    expect([isOpen('menu'), isOpen('dialog')]).toEqual([true, false]);
    expect(escape()).toBe(true);
    expect(isOpen('menu')).toBe(false);
    expect(escape()).toBe(false);
  });

  it.each([
    ['Shift', { shiftKey: true }],
    ['Ctrl', { ctrlKey: true }],
    ['Alt', { altKey: true }],
    ['Meta', { metaKey: true }],
  ])('leaves %s+Escape alone', (_name, modifier) => {
    render(<Layer name="menu" />);
    openByKeyboard('menu');
    expect(escape(modifier)).toBe(false);
    expect(isOpen('menu')).toBe(true);
  });

  it('leaves an Escape that a control inside already handled', () => {
    render(<Layer name="menu" />);
    openByKeyboard('menu');
    const inside = screen.getByRole('button', { name: 'inside menu' });
    inside.addEventListener('keydown', (event) => event.preventDefault());
    escape();
    expect(isOpen('menu')).toBe(true);
  });

  it('stays in step when a layer is closed by other means, even one below the top', () => {
    render(
      <>
        <Layer name="panel" />
        <Layer name="picker" />
      </>,
    );
    openByKeyboard('panel');
    openByKeyboard('picker');
    // The lower one closes by its own toggle: the next Escape still goes to the top one.
    fireEvent.click(screen.getByRole('button', { name: 'toggle panel' }));
    expect(openLayerCount()).toBe(1);
    expect(escape()).toBe(true);
    expect(isOpen('picker')).toBe(false);
    expect(escape()).toBe(false);
  });

  it('drops a nested layer together with the layer around it', () => {
    render(
      <Layer name="menu">
        <Layer name="dialog" />
      </Layer>,
    );
    openByKeyboard('menu');
    openByKeyboard('dialog');
    fireEvent.click(screen.getByRole('button', { name: 'toggle menu' }));
    expect(openLayerCount()).toBe(0);
    expect(escape()).toBe(false);
  });
});

describe('the focus after a layer closes', () => {
  it('returns to the element that had it when the layer opened', () => {
    render(<Layer name="menu" />);
    openByKeyboard('menu');
    escape();
    expect(screen.getByRole('button', { name: 'toggle menu' })).toHaveFocus();
  });

  it('returns through nested layers one opener at a time', () => {
    render(
      <Layer name="menu">
        <Layer name="dialog" />
      </Layer>,
    );
    openByKeyboard('menu');
    openByKeyboard('dialog');
    escape();
    expect(screen.getByRole('button', { name: 'toggle dialog' })).toHaveFocus();
    escape();
    expect(screen.getByRole('button', { name: 'toggle menu' })).toHaveFocus();
  });

  it('goes to the named opener, whatever had the focus when the layer opened', () => {
    render(
      <>
        <input aria-label="elsewhere" />
        <Layer name="menu" withOpener />
      </>,
    );
    // Opened by a pointer while the focus stayed in the text box.
    screen.getByRole('textbox', { name: 'elsewhere' }).focus();
    fireEvent.click(screen.getByRole('button', { name: 'toggle menu' }));
    screen.getByRole('button', { name: 'inside menu' }).focus();
    escape();
    expect(screen.getByRole('button', { name: 'toggle menu' })).toHaveFocus();
  });

  it('comes back when it was lost with the layer’s elements', () => {
    render(<Layer name="menu" />);
    openByKeyboard('menu');
    act(() => (document.activeElement as HTMLElement).blur());
    expect(document.activeElement).toBe(document.body);
    escape();
    expect(screen.getByRole('button', { name: 'toggle menu' })).toHaveFocus();
  });

  it('stays where the person put it outside the layer', () => {
    render(
      <>
        <input aria-label="elsewhere" />
        <Layer name="menu" />
      </>,
    );
    openByKeyboard('menu');
    const elsewhere = screen.getByRole('textbox', { name: 'elsewhere' });
    elsewhere.focus();
    escape();
    expect(isOpen('menu')).toBe(false);
    expect(elsewhere).toHaveFocus();
  });
});

describe('arrow keys among items', () => {
  function List({ onMoved }: { onMoved: (moved: boolean) => void }) {
    const ref = useRef<HTMLDivElement>(null);
    return (
      <div
        ref={ref}
        onKeyDown={(event) =>
          onMoved(moveFocusByKey(event, [...ref.current!.querySelectorAll('button')]))
        }
      >
        {['one', 'two', 'three'].map((label) => (
          <button key={label} type="button">
            {label}
          </button>
        ))}
      </div>
    );
  }

  it.each([
    // from, key, to (null: the key is not one of these and the focus stays)
    ['one', 'ArrowDown', 'two'],
    ['three', 'ArrowDown', 'three'], // stops at the ends, no wrapping
    ['one', 'ArrowUp', 'one'],
    ['two', 'Home', 'one'],
    ['one', 'End', 'three'],
    ['two', 'ArrowRight', null],
    ['two', 'Enter', null],
  ])('from %s, %s focuses %s', (from, key, to) => {
    let moved: boolean | undefined;
    render(<List onMoved={(m) => (moved = m)} />);
    screen.getByRole('button', { name: from }).focus();
    const unhandled = fireEvent.keyDown(document.activeElement!, { key });
    expect(screen.getByRole('button', { name: to ?? from })).toHaveFocus();
    expect(moved).toBe(to !== null);
    expect(unhandled).toBe(to === null);
  });
});
