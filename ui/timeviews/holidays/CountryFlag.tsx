// A country's (or a UK nation's) flag, drawn inline at the size of the text.
import { useState } from 'react';
import { settings } from '../../settings';
import '../../style/tabs.css';

const GB_NATIONS: Readonly<Record<string, string>> = {
  SCT: 'GB-SCT',
  ENG: 'GB-ENG',
  NIR: 'GB-NIR',
  WLS: 'GB-WLS',
};

// ISO 3166-1 alpha-2, optionally with a subdivision ("gb-sct"): anything else would let a
// service value reach outside the flag folder.
const flagCode = /^[a-z]{2}(-[a-z0-9]{1,3})?$/;

/** The flag's file code: the country code, or a UK nation's code for a GB subdivision. */
export function flagCodeFor(countryCode: string, subdivision?: string): string {
  if (subdivision && countryCode === 'GB') return GB_NATIONS[subdivision] ?? countryCode;
  return countryCode;
}

/** The picture's address under `base`, or `undefined` when the code is not a flag code. */
export function flagUrl(
  countryCode: string,
  subdivision?: string,
  base: string = settings.flagsBase,
): string | undefined {
  const code = flagCodeFor(countryCode, subdivision).toLowerCase();
  if (!flagCode.test(code)) return undefined;
  return `${base.replace(/\/+$/, '')}/${code}.svg`;
}

export interface CountryFlagProps {
  countryCode?: string;
  subdivision?: string;
}

/** Inline, 1.5 em square and centred on the text line (see tabs.css); nothing without a code. */
export function CountryFlag({ countryCode, subdivision }: CountryFlagProps) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  const src = countryCode ? flagUrl(countryCode, subdivision) : undefined;
  if (!src || failedSrc === src) return null;
  return (
    <img
      className="country-flag"
      src={src}
      alt=""
      aria-hidden="true"
      onError={() => setFailedSrc(src)}
    />
  );
}
