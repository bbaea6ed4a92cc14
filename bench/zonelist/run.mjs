// Builds the benchmark and preview pages, serves them on loopback and drives Chromium.
//
//   node bench/zonelist/run.mjs                    benchmark: one tick of the list, chart view
//   node bench/zonelist/run.mjs --screenshots DIR  screenshots of the list at 360 px width
//   node bench/zonelist/run.mjs --emit DIR         only build the pages into DIR (for another engine)
//   node bench/zonelist/run.mjs --webkit FILE      benchmark, then both engines side by side,
//                                                  FILE holding the WebKitGTK run's answer
//   options: --rounds N --ticks N (benchmark size), --webkit-mode TEXT (how WebKitGTK ran)
import { createServer } from 'node:http';
import { mkdtempSync, readFileSync, rmSync, existsSync, mkdirSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve, normalize, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';
import react from '@vitejs/plugin-react';
import { chromium } from 'playwright-core';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../..');

function option(name, fallback) {
  const i = process.argv.indexOf(name);
  return i >= 0 && i + 1 < process.argv.length ? process.argv[i + 1] : fallback;
}

const shotsDir = option('--screenshots', null);
const rounds = Number(option('--rounds', 4));
const ticks = Number(option('--ticks', 90));
const emitDir = option('--emit', null);
const webkitFile = option('--webkit', null);
const webkitMode = option('--webkit-mode', null);

const out = emitDir ? resolve(emitDir) : mkdtempSync(join(tmpdir(), 'zonelist-bench-'));
const MIME = {
  '.html': 'text/html',
  '.js': 'text/javascript',
  '.css': 'text/css',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

async function main() {
  await build({
    configFile: false,
    root: here,
    base: './',
    logLevel: 'warn',
    mode: 'production',
    plugins: [react()],
    define: { __QUORLAN_SETTINGS__: JSON.stringify({}) },
    build: {
      outDir: out,
      emptyOutDir: true,
      target: 'es2022',
      rollupOptions: {
        input: { bench: join(here, 'bench.html'), preview: join(here, 'preview.html') },
      },
    },
  });
  if (emitDir) return;

  // Cross-origin isolation gives performance.now() its fine resolution.
  const server = createServer((req, res) => {
    const path = normalize(join(out, decodeURIComponent(new URL(req.url, 'http://x').pathname)));
    if (!path.startsWith(out + sep) || !existsSync(path)) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, {
      'Content-Type': MIME[extname(path)] ?? 'application/octet-stream',
      'Cross-Origin-Opener-Policy': 'same-origin',
      'Cross-Origin-Embedder-Policy': 'require-corp',
    });
    res.end(readFileSync(path));
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const origin = `http://127.0.0.1:${server.address().port}`;

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--no-first-run',
    ],
  });
  try {
    if (shotsDir) await screenshots(browser, origin, resolve(shotsDir));
    else await benchmark(browser, origin);
  } finally {
    await browser.close();
    server.close();
  }
}

async function screenshots(browser, origin, dir) {
  mkdirSync(dir, { recursive: true });
  for (const scheme of ['light', 'dark']) {
    const page = await browser.newPage({
      viewport: { width: 360, height: 640 },
      colorScheme: scheme,
    });
    page.on('pageerror', (error) => console.error(`page error: ${error.message}`));
    page.on('console', (message) => console.log(`console ${message.type()}: ${message.text()}`));
    for (const screen of ['clock', 'chart', 'search', 'placeholder', 'swiped']) {
      await page.goto(`${origin}/preview.html?screen=${screen}`);
      await page.waitForSelector('.main-app');
      await page.waitForTimeout(400); // the settle animation of a swiped card
      const file = join(dir, `zonelist-${screen}-${scheme}.png`);
      await page.screenshot({ path: file });
      console.log(file);
    }
    await page.close();
  }
}

const ms = (value) => value.toFixed(3).padStart(8);

async function benchmark(browser, origin) {
  const page = await browser.newPage({ viewport: { width: 360, height: 480 } });
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  await page.goto(`${origin}/bench.html`);
  await page.waitForFunction(() => typeof window.runBenchAsync === 'function');
  const result = await page.evaluate(([r, t]) => window.runBenchAsync(r, t), [rounds, ticks]);
  if (errors.length) throw errors[0];
  const isolated = await page.evaluate(() => crossOriginIsolated);
  const engines = [['Chromium', result, isolated]];
  if (webkitFile) {
    const webkit = JSON.parse(readFileSync(webkitFile, 'utf8'));
    engines.push(['WebKitGTK', webkit.result, webkit.crossOriginIsolated]);
    if (webkitMode) console.log(`WebKitGTK run: ${webkitMode}`);
  }
  for (const [engine, data, fine] of engines) report(engine, data, fine);
  if (engines.length > 1) {
    console.log('');
    console.log('both engines, ms with style and layout, median (mean):');
    console.log(
      '                               per tick       minute-change tick         same-minute tick',
    );
    const cell = (s) => `${ms(s.withLayoutMs)} (${ms(s.meanWithLayoutMs)})`;
    for (const [engine, data] of engines) {
      for (const [name, v] of [
        ['list', data.list],
        ['baseline', data.baseline],
      ]) {
        console.log(
          `${`${engine}, ${name}`.padEnd(24)} ${cell(v.all)}   ${cell(v.minuteChange)}   ${cell(v.sameMinute)}`,
        );
      }
    }
  }
}

function report(engine, result, isolated) {
  console.log('');
  console.log(
    `time-zone list, chart view: ${result.members} members, ${result.rows} chosen rows, one 10-second tick`,
  );
  console.log(
    `per tick over ${result.list.all.ticks} ticks per variant (${engine}, timer ${isolated ? 'fine' : 'coarse'}), ms, cumulative`,
  );
  for (const [statistic, prefix] of [
    ['median', ''],
    ['mean', 'mean'],
  ]) {
    const get = (s, name) => s[prefix ? `${prefix}${name[0].toUpperCase()}${name.slice(1)}` : name];
    console.log('');
    console.log(
      `${statistic.padEnd(34)}   render+commit    +style   +layout   pure rows  share outside React`,
    );
    for (const [name, data] of [
      ['list', result.list],
      ['baseline (no memo)', result.baseline],
    ]) {
      for (const [kind, s] of [
        ['all ticks', data.all],
        ['minute changes', data.minuteChange],
        ['same minute', data.sameMinute],
      ]) {
        const total = get(s, 'withLayoutMs');
        const share = total > 0 ? (100 * get(s, 'pureMs')) / total : 0;
        console.log(
          `${`${name}, ${kind}`.padEnd(34)} ${ms(get(s, 'renderMs'))}     ${ms(get(s, 'withStyleMs'))}  ${ms(total)}  ${ms(get(s, 'pureMs'))}  ${share.toFixed(1).padStart(8)} %`,
        );
      }
    }
  }
  const ratio = (a, b) => (b > 0 ? (a / b).toFixed(3) : 'n/a');
  console.log('');
  console.log(
    `list / baseline, mean tick with layout:        ${ratio(result.list.all.meanWithLayoutMs, result.baseline.all.meanWithLayoutMs)}`,
  );
  console.log(
    `list / baseline, mean minute-change tick:      ${ratio(result.list.minuteChange.meanWithLayoutMs, result.baseline.minuteChange.meanWithLayoutMs)}`,
  );
}

main()
  .catch((error) => {
    console.error(error);
    process.exitCode = 1;
  })
  .finally(() => {
    if (!emitDir) rmSync(out, { recursive: true, force: true });
  });
