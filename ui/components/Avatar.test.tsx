import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Avatar, avatarColor, initialsOf, nameHash } from './Avatar';

describe('avatar initials and colour', () => {
  it.each([
    // name, initials, hash, colour
    ['', '?', 0, '#1d4ed8'],
    ['Bob', 'B', 66965, '#0e7490'],
    // The running value leaves 32 bits here; reducing it every step would pick another colour.
    ['Xavier Ortega Delacroix', 'XO', 2224191230, '#c2410c'],
  ])('%j gives initials %j, hash %d and colour %s', (name, initials, hash, colour) => {
    expect(initialsOf(name)).toBe(initials);
    expect(nameHash(name)).toBe(hash);
    expect(avatarColor(name)).toBe(colour);
  });

  it.each([
    ['Ada  Lovelace', 'AL'], // two spaces: the empty piece gives nothing
    ['   ', ''], // only spaces: empty initials
    ['cher', 'C'],
    ['mary ann evans', 'MA'],
    [' ünal öz', 'ÜÖ'],
  ])('%j gives initials %j', (name, initials) => {
    expect(initialsOf(name)).toBe(initials);
  });

  it('treats a missing name like an empty one', () => {
    expect(initialsOf(undefined)).toBe('?');
    expect(avatarColor(undefined)).toBe('#1d4ed8');
  });

  it('uses the absolute value of a negative hash', () => {
    // "Zoe Quinn Yarrow-Smith" hashes below zero; |h| mod 8 must still index the palette.
    const name = 'Zoe Quinn Yarrow-Smith';
    expect(nameHash(name)).toBeLessThan(0);
    expect(avatarColor(name)).toMatch(/^#[0-9a-f]{6}$/);
  });
});

describe('Avatar', () => {
  it('shows the picture, round and sized, with the name as alternative text', () => {
    const { container } = render(
      <Avatar src="https://x.test/a.png" name="Ada Lovelace" size={40} className="extra" />,
    );
    const img = container.querySelector('img')!;
    expect(img).toHaveClass('avatar-image', 'extra');
    expect(img).toHaveAttribute('alt', 'Ada Lovelace');
    expect(img).toHaveAttribute('src', 'https://x.test/a.png');
    expect(img.style.width).toBe('40px');
    expect(img.style.height).toBe('40px');
  });

  it.each([
    ['no address', undefined],
    ['an empty address', ''],
    ['a default-avatar address', 'https://x.test/img/default-avatar.svg'],
  ])('shows the initials at once for %s', (_case, src) => {
    const { container } = render(<Avatar src={src} name="Bob" />);
    expect(container.querySelector('img')).toBeNull();
    const disc = container.querySelector('.avatar-fallback') as HTMLElement;
    expect(disc).toHaveTextContent('B');
    expect(disc.style.backgroundColor).toBe('rgb(14, 116, 144)'); // #0e7490
  });

  it.each([
    [40, '16px'],
    [32, '12.8px'],
    [undefined, '12.8px'],
  ])('size %s gives initials of font size %s', (size, fontSize) => {
    const { container } = render(<Avatar name="Bob" size={size} />);
    expect((container.querySelector('.avatar-fallback') as HTMLElement).style.fontSize).toBe(
      fontSize,
    );
  });

  it('falls back to the initials when the picture fails, and keeps them when the address changes', () => {
    const { container, rerender } = render(
      <Avatar src="https://x.test/broken.png" name="Ada Lovelace" />,
    );
    fireEvent.error(container.querySelector('img')!);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.avatar-fallback')).toHaveTextContent('AL');

    rerender(<Avatar src="https://x.test/fine.png" name="Ada Lovelace" />);
    expect(container.querySelector('img')).toBeNull();
    expect(container.querySelector('.avatar-fallback')).toHaveTextContent('AL');
  });

  it.each([
    [false, 'primary', ''],
    [true, 'primary', '2px solid rgb(60, 131, 246)'], // hsl(217, 91%, 60%) as jsdom writes it
    [true, 'default', '2px solid var(--border)'],
  ] as const)('bordered %s with colour %s draws the ring %j', (isBordered, color, ring) => {
    const { container } = render(<Avatar name="Bob" isBordered={isBordered} color={color} />);
    expect((container.querySelector('.avatar-fallback') as HTMLElement).style.border).toBe(ring);
  });
});
