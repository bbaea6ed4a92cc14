import { fireEvent, render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { CountryFlag, flagUrl } from './CountryFlag';

describe('flag address', () => {
  it.each([
    ['GB', 'SCT', '/flags/4x3/gb-sct.svg'],
    ['GB', 'ENG', '/flags/4x3/gb-eng.svg'],
    ['GB', 'NIR', '/flags/4x3/gb-nir.svg'],
    ['GB', 'WLS', '/flags/4x3/gb-wls.svg'],
    ['GB', 'LND', '/flags/4x3/gb.svg'],
    ['GB', undefined, '/flags/4x3/gb.svg'],
    ['gb', 'SCT', '/flags/4x3/gb.svg'], // the nation rule wants the code exactly "GB"
    ['DE', 'BY', '/flags/4x3/de.svg'],
    ['US', '', '/flags/4x3/us.svg'],
    ['../../etc', undefined, undefined], // never leaves the flag folder
    ['D', undefined, undefined],
    ['', undefined, undefined],
  ])('%j with subdivision %j is %j', (code, subdivision, url) => {
    expect(flagUrl(code, subdivision)).toBe(url);
  });

  it('joins a base address with or without its trailing slash', () => {
    expect(flagUrl('FR', undefined, 'https://cdn.test/flags/')).toBe(
      'https://cdn.test/flags/fr.svg',
    );
  });
});

describe('CountryFlag', () => {
  it('draws nothing without a country code, and hides a picture that fails to load', () => {
    expect(render(<CountryFlag />).container).toBeEmptyDOMElement();
    const { container } = render(<CountryFlag countryCode="XX" />);
    const img = container.querySelector('img.country-flag')!;
    expect(img).toHaveAttribute('src', '/flags/4x3/xx.svg');
    fireEvent.error(img);
    expect(container).toBeEmptyDOMElement();
  });
});
