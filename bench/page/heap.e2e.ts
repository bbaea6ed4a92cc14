// The page's heap over accelerated soak cycles (bench/page/run). The page runs as inside the
// app: a stand-in for the host's script-message handler answers the bridge (the machine's
// zone, the window's visibility), so the page follows the machine's zone as on the desktop.
// One cycle is ten minutes of the soak (bench/host/soak) on Playwright's fake clock: the
// popover hidden and shown every 30 s, the workspace refreshed from the user menu twice, a
// walk through the tabs, two minutes in the list's chart view, then the machine's zone moved between Pacific/Kiritimati and
// Pacific/Pago_Pago (the device's date changes) and the clock moved on by
// BENCH_HEAP_HOURS hours (default 2, so the days turn too). After each cycle the collected
// heap, the document's nodes and the listeners are read through the DevTools protocol. The
// service's access tokens last seconds (playwright.config.ts), so the page refreshes them and
// takes a new token record about once a cycle.
//
// Settings: BENCH_HEAP_CYCLES (default 24), BENCH_HEAP_HOURS, BENCH_HEAP_SNAPSHOTS=1 (heap
// snapshots after the first third and at the end, compared by constructor).
import { type CDPSession, type Page, expect, test } from '@playwright/test';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { APPROVAL_CODE, repoRoot } from '../../tests/e2e/harness.ts';
import { signIn } from '../../tests/e2e/fixtures.ts';
import { type HeapSnapshot, compareSnapshots } from './snapshots.ts';

const CYCLES = Number(process.env.BENCH_HEAP_CYCLES ?? 24);
const HOURS = Number(process.env.BENCH_HEAP_HOURS ?? 2);
const SNAPSHOTS = process.env.BENCH_HEAP_SNAPSHOTS === '1';
const OUT = join(repoRoot, 'build/bench/page');

const ZONES = ['Pacific/Kiritimati', 'Pacific/Pago_Pago'] as const;
const TABS = ['Holidays', 'DST', 'Anniversaries', 'Birthdays', 'Timezones'] as const;
const STEP_MS = 30_000;
const STEPS = 20; // ten minutes
const REFRESH_STEPS = new Set([1, 11]);

// The host as the page sees it: a script-message handler named "quorlan", the machine's zone,
// and a document whose visibility follows the popover's.
const HOST = `(() => {
  const machine = { zone: ${JSON.stringify(ZONES[0])}, visible: true };
  window.__benchMachine = machine;
  Object.defineProperty(Document.prototype, 'visibilityState', {
    configurable: true, get: () => (machine.visible ? 'visible' : 'hidden') });
  Object.defineProperty(Document.prototype, 'hidden', {
    configurable: true, get: () => !machine.visible });
  // As the host does on a tray click: the window maps or unmaps, then gains or loses focus.
  window.__benchSetVisible = (visible) => {
    machine.visible = visible;
    document.dispatchEvent(new Event('visibilitychange'));
    window.__quorlanDispatch?.(visible ? 'window.focus' : 'window.blur', null);
  };
  // Intl objects hold the engine's native formatters, which the script's heap does not show:
  // count how many the page builds.
  const built = { DateTimeFormat: 0, Collator: 0, NumberFormat: 0 };
  window.__benchIntlBuilt = built;
  for (const name of Object.keys(built)) {
    const Real = Intl[name];
    const Counted = new Proxy(Real, {
      construct(target, args, newTarget) { built[name] += 1; return Reflect.construct(target, args, newTarget === Counted ? target : newTarget); },
      apply(target, self, args) { built[name] += 1; return Reflect.apply(target, self, args); },
    });
    Intl[name] = Counted;
  }
  const refuse = (code, message) => Promise.reject(new Error(JSON.stringify({ code, message })));
  const answers = { get_platform: 'linux', get_hostname: 'bench', get_network: 'online',
    get_start_at_login: 'false', copy_text: 'true' };
  const quiet = new Set(['window.show', 'window.hide', 'window.set_focus', 'window.center',
    'opener.open_url']);
  window.webkit = { messageHandlers: { quorlan: { postMessage(message) {
    const { op, args } = message;
    if (op === 'window.is_visible') return Promise.resolve(machine.visible);
    if (op === 'command.invoke') {
      if (args.command === 'get_timezone') return Promise.resolve(machine.zone);
      if (args.command in answers) return Promise.resolve(answers[args.command]);
      return refuse('not_found', 'Command "' + args.command + '" not found');
    }
    if (op === 'updater.check') return Promise.resolve(null);
    if (quiet.has(op)) return Promise.resolve(null);
    return refuse('forbidden', op + ' is not allowed');
  } } } };
})();`;

interface Reading {
  cycle: number;
  heapKiB: number;
  nodes: number;
  listeners: number;
  documents: number;
  /** Intl formatters and collators the page built so far. */
  intl: number;
}

async function collect(cdp: CDPSession): Promise<void> {
  // Twice: the first pass runs finalizers whose garbage the second collects.
  await cdp.send('HeapProfiler.collectGarbage');
  await cdp.send('HeapProfiler.collectGarbage');
}

async function read(page: Page, cdp: CDPSession, cycle: number): Promise<Reading> {
  await collect(cdp);
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  const counters = await cdp.send('Memory.getDOMCounters');
  return {
    cycle,
    heapKiB: usedSize / 1024,
    nodes: counters.nodes,
    listeners: counters.jsEventListeners,
    documents: counters.documents,
    intl: await page.evaluate(() =>
      Object.values((window as unknown as BenchWindow).__benchIntlBuilt).reduce((a, b) => a + b, 0),
    ),
  };
}

async function snapshot(cdp: CDPSession, file: string): Promise<HeapSnapshot> {
  await collect(cdp);
  const chunks: string[] = [];
  const onChunk = ({ chunk }: { chunk: string }) => chunks.push(chunk);
  cdp.on('HeapProfiler.addHeapSnapshotChunk', onChunk);
  await cdp.send('HeapProfiler.takeHeapSnapshot', { reportProgress: false });
  cdp.off('HeapProfiler.addHeapSnapshotChunk', onChunk);
  const text = chunks.join('');
  writeFileSync(file, text);
  return JSON.parse(text) as HeapSnapshot;
}

async function setVisible(page: Page, visible: boolean): Promise<void> {
  await page.evaluate((v) => (window as unknown as BenchWindow).__benchSetVisible(v), visible);
}

interface BenchWindow {
  __benchSetVisible(visible: boolean): void;
  __benchMachine: { zone: string; visible: boolean };
  __benchIntlBuilt: Record<string, number>;
}

async function showsWorkspace(page: Page): Promise<void> {
  await expect(page.getByRole('tab', { name: 'Timezones' })).toBeVisible({ timeout: 30_000 });
  await expect(page.getByText('Loading workspace data...')).toHaveCount(0, { timeout: 30_000 });
}

/** "Refresh Workspace" from the user menu, then the first workspace of the chooser. */
async function refreshWorkspace(page: Page): Promise<void> {
  await page.getByRole('button', { name: 'User menu' }).click();
  await page.getByRole('menuitem', { name: 'Refresh Workspace' }).click();
  const chooser = page.locator('.workspace-select-button').first();
  await expect(chooser).toBeVisible({ timeout: 30_000 });
  await chooser.click();
  await showsWorkspace(page);
}

async function walkTabs(page: Page): Promise<void> {
  for (const tab of TABS) {
    await page.getByRole('tab', { name: tab }).click();
    await expect(page.getByRole('tab', { name: tab })).toHaveAttribute('aria-selected', 'true');
  }
}

/** The list's chart or clock view, by its footer button. */
async function switchView(page: Page, name: string): Promise<void> {
  await page.getByRole('button', { name }).click();
  await expect(page.getByRole('button', { name })).toHaveCount(0);
}

async function addRow(page: Page, query: string, key: string): Promise<void> {
  await page.getByRole('button', { name: 'Add timezone' }).click();
  await page.getByPlaceholder('Search users or timezones...').fill(query);
  await page.locator(`.timezone-item-wrapper[data-row="${key}"] .tab-card-item.selectable`).click();
  await expect(page.locator(`.timezone-item-wrapper[data-row="${key}"]`)).toBeVisible();
}

/** Least-squares slope of y over x. */
function slope(points: [number, number][]): number {
  const n = points.length;
  const mx = points.reduce((s, [x]) => s + x, 0) / n;
  const my = points.reduce((s, [, y]) => s + y, 0) / n;
  let num = 0;
  let den = 0;
  for (const [x, y] of points) {
    num += (x - mx) * (y - my);
    den += (x - mx) ** 2;
  }
  return den === 0 ? 0 : num / den;
}

function report(readings: Reading[]): string {
  const first = readings[1] ?? readings[0];
  const lines = ['cycle  heap KiB   Δ KiB   nodes  Δ nodes  listeners  documents  Intl built'];
  for (const r of readings) {
    lines.push(
      [
        String(r.cycle).padStart(5),
        r.heapKiB.toFixed(0).padStart(9),
        (r.heapKiB - first.heapKiB).toFixed(0).padStart(7),
        String(r.nodes).padStart(7),
        String(r.nodes - first.nodes).padStart(8),
        String(r.listeners).padStart(10),
        String(r.documents).padStart(10),
        String(r.intl).padStart(11),
      ].join(' '),
    );
  }
  // Growth per cycle after the warm-up (cycles 0 and 1 fill caches and compile code), and
  // the second half on its own, against the heap of the first cycles of this run.
  const warm = readings.filter((r) => r.cycle >= 2);
  const late = readings.filter((r) => r.cycle >= CYCLES / 2);
  const base = first.heapKiB;
  const fmt = (rs: Reading[], label: string) => {
    if (rs.length < 2) return `${label}: too few cycles`;
    const kib = slope(rs.map((r) => [r.cycle, r.heapKiB]));
    const nodes = slope(rs.map((r) => [r.cycle, r.nodes]));
    const listeners = slope(rs.map((r) => [r.cycle, r.listeners]));
    const intl = slope(rs.map((r) => [r.cycle, r.intl]));
    return (
      `${label}: heap ${kib >= 0 ? '+' : ''}${kib.toFixed(1)} KiB/cycle ` +
      `(${((kib / base) * 100).toFixed(2)} % of cycle 1's ${base.toFixed(0)} KiB), ` +
      `nodes ${nodes.toFixed(1)}/cycle, listeners ${listeners.toFixed(1)}/cycle, ` +
      `Intl objects built ${intl.toFixed(1)}/cycle`
    );
  };
  const last = readings[readings.length - 1];
  lines.push(
    '',
    fmt(warm, `cycles 2–${last.cycle}`),
    fmt(late, `cycles ${late[0]?.cycle ?? '-'}–${last.cycle}`),
    `heap at the end: ${((last.heapKiB / base) * 100).toFixed(1)} % of cycle 1`,
  );
  return lines.join('\n');
}

test('the page heap over soak cycles', async ({ page }) => {
  mkdirSync(OUT, { recursive: true });
  await page.addInitScript(HOST);
  await page.clock.install();
  await signIn(page, APPROVAL_CODE);
  await showsWorkspace(page);
  await addRow(page, 'maya', 'user-1');
  await addRow(page, 'berlin', 'timezone-Europe/Berlin');
  await addRow(page, 'tokyo', 'timezone-Asia/Tokyo');

  // The page took the stand-in for the host: no fake shell of a plain browser.
  expect(await page.evaluate(() => window.__quorlanFakeShell === undefined)).toBe(true);
  await page.screenshot({ path: join(OUT, 'start.png') });

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('HeapProfiler.enable');
  const readings: Reading[] = [await read(page, cdp, 0)];
  let visible = true;
  let early: HeapSnapshot | null = null;
  const earlyCycle = Math.max(2, Math.round(CYCLES / 3));

  for (let cycle = 1; cycle <= CYCLES; cycle++) {
    for (let step = 0; step < STEPS; step++) {
      await page.clock.runFor(STEP_MS);
      visible = !visible;
      await setVisible(page, visible);
      if (!visible) continue;
      if (REFRESH_STEPS.has(step)) await refreshWorkspace(page);
      else if (step === 5) await walkTabs(page);
      else if (step === 13) await switchView(page, 'Switch to chart view');
      else if (step === 17) await switchView(page, 'Switch to clock view');
    }
    expect(visible).toBe(true);
    const zone = ZONES[cycle % 2];
    await page.evaluate((z) => {
      (window as unknown as BenchWindow).__benchMachine.zone = z;
    }, zone);
    await page.clock.fastForward(HOURS * 60 * 60 * 1000);
    await page.clock.runFor(5_000); // the zone poll takes the new zone; the views tick
    await showsWorkspace(page);
    const reading = await read(page, cdp, cycle);
    readings.push(reading);
    console.log(
      `cycle ${cycle}: ${reading.heapKiB.toFixed(0)} KiB, ${reading.nodes} nodes, ` +
        `${reading.listeners} listeners (${zone})`,
    );
    if (SNAPSHOTS && cycle === earlyCycle) {
      early = await snapshot(cdp, join(OUT, `cycle-${cycle}.heapsnapshot`));
    }
  }

  await page.screenshot({ path: join(OUT, 'end.png') });
  const text = report(readings);
  let comparison = '';
  if (SNAPSHOTS && early) {
    const late = await snapshot(cdp, join(OUT, `cycle-${CYCLES}.heapsnapshot`));
    comparison =
      `\nGrowth by constructor from cycle ${earlyCycle} to ${CYCLES}:\n` +
      compareSnapshots(early, late, CYCLES - earlyCycle);
  }
  writeFileSync(join(OUT, 'results.txt'), text + '\n' + comparison);
  console.log('\n' + text + comparison);
});
