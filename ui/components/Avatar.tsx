// A person as a circle: their picture when there is one and it loads, otherwise their
// initials on a disc whose colour follows from the name.
import { type CSSProperties, useState } from 'react';
import '../style/avatar.css';

// Deep enough that the white initials keep a contrast of at least 4.5:1 on every disc.
export const AVATAR_PALETTE = [
  '#1d4ed8',
  '#6d28d9',
  '#be185d',
  '#b45309',
  '#047857',
  '#0e7490',
  '#c2410c',
  '#4338ca',
] as const;

export interface AvatarProps {
  src?: string;
  name?: string;
  /** Diameter in pixels. */
  size?: number;
  className?: string;
  isBordered?: boolean;
  color?: 'default' | 'primary';
}

/** Up to two upper-case initials, one per space-separated word; "?" without a name. */
export function initialsOf(name: string | undefined): string {
  if (!name) return '?';
  return name
    .split(' ')
    .map((word) => word.charAt(0))
    .join('')
    .toUpperCase()
    .slice(0, 2);
}

/**
 * The name's hash. Each step multiplies the 32-bit reduction of the running value, but the
 * running value itself stays unreduced, so long names leave the 32-bit range (the colour
 * must match what other clients derive for the same name).
 */
export function nameHash(name: string): number {
  let h = 0;
  for (let i = 0; i < name.length; i += 1) {
    const w = (h | 0) << 5; // low 32 bits of h, times 32, low 32 bits again
    h = name.charCodeAt(i) + (w - h);
  }
  return h;
}

export function avatarColor(name: string | undefined): string {
  return AVATAR_PALETTE[Math.abs(nameHash(name ?? '')) % AVATAR_PALETTE.length];
}

function ringOf(isBordered: boolean, color: 'default' | 'primary'): string | undefined {
  if (!isBordered) return undefined;
  return color === 'primary' ? '2px solid hsl(217, 91%, 60%)' : '2px solid var(--border)';
}

function classes(base: string, extra: string): string {
  return extra ? `${base} ${extra}` : base;
}

export function Avatar({
  src,
  name,
  size = 32,
  className = '',
  isBordered = false,
  color = 'default',
}: AvatarProps) {
  // Once the picture has failed, the initials stay for the life of this avatar.
  const [failed, setFailed] = useState(false);
  const border = ringOf(isBordered, color);
  const showPicture = Boolean(src) && !src!.includes('default-avatar') && !failed;

  if (showPicture) {
    const style: CSSProperties = { width: size, height: size, border };
    return (
      <img
        className={classes('avatar-image', className)}
        src={src}
        alt={name ?? ''}
        width={size}
        height={size}
        style={style}
        onError={() => setFailed(true)}
      />
    );
  }
  const style: CSSProperties = {
    width: size,
    height: size,
    backgroundColor: avatarColor(name),
    fontSize: `${size * 0.4}px`,
    border,
  };
  return (
    <div
      className={classes('avatar-fallback', className)}
      style={style}
      {...(name ? { role: 'img', 'aria-label': name } : {})}
    >
      {initialsOf(name)}
    </div>
  );
}
