// Build side of the flag pictures: the 4:3 SVG set of the flag-icons package is shipped with
// the page under flags/4x3/ so that flags show without a network. Used by vite.config.ts.
import { existsSync, readFileSync, readdirSync } from 'node:fs';
import { join, resolve } from 'node:path';
import type { Plugin } from 'vite';

/** Where the pictures land in the built page (the demo flag base is "/flags/4x3"). */
export const FLAGS_DIR = 'flags/4x3';

const flagFile = /^[a-z0-9-]+\.svg$/;

/** The flag files of the package, by name ("de.svg", "gb-sct.svg"). */
export function flagFileNames(sourceDir: string): string[] {
  return readdirSync(sourceDir)
    .filter((name) => flagFile.test(name))
    .sort();
}

/** Copies the flags into the build output and serves them from the development server. */
export function flagPictures(repoRoot: string): Plugin {
  const sourceDir = resolve(repoRoot, 'node_modules/flag-icons/flags/4x3');
  return {
    name: 'quorlan-flag-pictures',
    configureServer(server) {
      server.middlewares.use(`/${FLAGS_DIR}/`, (req, res, next) => {
        const name = (req.url ?? '').replace(/^\/+/, '').split(/[?#]/)[0];
        const file = join(sourceDir, name);
        if (!flagFile.test(name) || !existsSync(file)) return next();
        res.setHeader('Content-Type', 'image/svg+xml');
        res.end(readFileSync(file));
      });
    },
    generateBundle() {
      for (const name of flagFileNames(sourceDir)) {
        this.emitFile({
          type: 'asset',
          fileName: `${FLAGS_DIR}/${name}`,
          source: readFileSync(join(sourceDir, name)),
        });
      }
    },
  };
}
