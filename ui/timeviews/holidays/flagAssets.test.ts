import { resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { FLAGS_DIR, flagPictures } from './flagAssets';

describe('flag pictures shipped with the page', () => {
  it('emits an SVG for every country and for the UK nations under flags/4x3', () => {
    const emitted = new Map<string, string>();
    const plugin = flagPictures(resolve(__dirname, '../../..'));
    const context = {
      emitFile: (file: { fileName: string; source: Buffer }) => {
        emitted.set(file.fileName, file.source.toString('utf8'));
        return file.fileName;
      },
    };
    (plugin.generateBundle as unknown as (this: typeof context) => void).call(context);

    for (const code of [
      'de',
      'us',
      'gb',
      'gb-sct',
      'gb-eng',
      'gb-nir',
      'gb-wls',
      'in',
      'np',
      'jp',
    ]) {
      expect(emitted.get(`${FLAGS_DIR}/${code}.svg`), code).toMatch(/^<svg[\s\S]*<\/svg>\s*$/);
    }
    expect(emitted.size).toBeGreaterThan(240);
  });
});
