// Reads settings/<profile>.env for the page build. Shared by the Vite and Vitest
// configurations; the page itself reads the values through ui/settings.ts.
import { readFileSync, existsSync } from 'node:fs';
import { resolve } from 'node:path';

export const SETTING_KEYS = [
  'QUORLAN_API_ORIGIN',
  'QUORLAN_WEBSITE_ORIGIN',
  'QUORLAN_UPDATE_PATH',
  'QUORLAN_UPDATE_PUBKEY',
  'QUORLAN_SENTRY_DSN',
  'QUORLAN_FLAGS_BASE',
  'QUORLAN_MIN_SHARED_MINUTES',
] as const;

/** Values a profile may leave out. */
const DEFAULTS: Partial<BuildSettings> = {
  // Shared working time shorter than this many minutes is not offered as a meeting slot.
  QUORLAN_MIN_SHARED_MINUTES: '30',
};

export type BuildSettings = Record<(typeof SETTING_KEYS)[number], string>;

/** Parses KEY=value lines; "@path" values are the contents of that file. */
export function readBuildSettings(
  repoRoot: string,
  profile = process.env.QUORLAN_PROFILE || 'demo',
  { allowMissingFiles = false } = {},
): BuildSettings {
  const file = resolve(repoRoot, 'settings', `${profile}.env`);
  if (!existsSync(file)) throw new Error(`Settings profile '${profile}' not found: ${file}`);
  const values: Record<string, string> = {};
  for (const raw of readFileSync(file, 'utf8').split('\n')) {
    const line = raw.trim();
    if (!line || line.startsWith('#')) continue;
    const m = /^([A-Z0-9_]+)=(.*)$/.exec(line);
    if (!m) throw new Error(`${file}: not a KEY=value line: ${line}`);
    let value = m[2];
    if (value.startsWith('@')) {
      const ref = resolve(repoRoot, value.slice(1));
      if (existsSync(ref)) value = readFileSync(ref, 'utf8').trim();
      else if (allowMissingFiles) value = '';
      else throw new Error(`${m[1]}: file ${ref} not found (run scripts/gen-demo-secrets)`);
    }
    values[m[1]] = value;
  }
  const out = {} as BuildSettings;
  for (const key of SETTING_KEYS) out[key] = values[key] ?? DEFAULTS[key] ?? '';
  return out;
}
