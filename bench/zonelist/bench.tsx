/**
 * One live tick of the time-zone list in chart view: a workspace of 1,000 members with 200
 * chosen rows (170 members and 30 zones), every tick moving the effective moment on by ten
 * seconds, two frames apart so that the page paints and its observers report between ticks as
 * between the app's ticks. Measured per tick: the synchronous recompute, render and commit,
 * the same plus style, plus layout (medians, and means, which a coarse timer does not round).
 *
 * Two variants run side by side in the same page:
 *  - list: the TimezoneList as the app mounts it (derived lists memoised by their inputs,
 *    row views reused while unchanged, rows redrawn only when what they show changed);
 *  - baseline: the same rows, row components and DOM rebuilt from scratch on every tick
 *    (chosen rows, their order, the countries per zone and every row view recomputed, every
 *    row redrawn): the list without its memoisation.
 * For both, the pure row building is also timed on its own, outside React, to give the share
 * of a tick spent outside React.
 */
import { useLayoutEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { Temporal } from 'temporal-polyfill';
import { setDeviceLocale } from '../../ui/clock';
import { dayIndexIn } from '../../ui/timeviews';
import { TimezoneList } from '../../ui/timeviews/zonelist';
import { markerPercent } from '../../ui/timeviews/zonelist/chart';
import { ClockWriter } from '../../ui/timeviews/zonelist/clockWriter';
import {
  type ListUser,
  chosenRows,
  countriesByZone,
  memberRecords,
} from '../../ui/timeviews/zonelist/rows';
import { RowViewBuilder } from '../../ui/timeviews/zonelist/rowViews';
import { SwipeTracker } from '../../ui/timeviews/zonelist/swipe';
import { TimezoneRow } from '../../ui/timeviews/zonelist/TimezoneRow';
import '../../ui/style/index.css';

const MEMBERS = 1000;
const CHOSEN_MEMBERS = 170;
const CHOSEN_ZONES = 30;
// `?tick=MS` spaces the ticks differently (60000: every tick a new minute, for profiling).
const TICK_MS = Number(new URLSearchParams(location.search).get('tick') ?? 10_000);
const viewer = 'Europe/London';
// A Monday at 09:00:00: every sixth tick crosses into a new minute.
const start = Temporal.ZonedDateTime.from(`2026-06-15T09:00:00[${viewer}]`).epochMilliseconds;

// ---- fixture --------------------------------------------------------------------------------

const allZones = Intl.supportedValuesOf('timeZone').filter((zone) => zone.includes('/'));
const zones = Array.from(
  { length: 150 },
  (_, i) => allZones[Math.floor((i * allZones.length) / 150)],
);
const countries = Array.from({ length: 40 }, (_, i) => `Country ${i}`);
const users: ListUser[] = Array.from({ length: MEMBERS }, (_, i) => ({
  id: i + 1,
  display_name: `Member ${String((i * 7919) % MEMBERS).padStart(4, '0')}`,
  timezone: i % 97 === 0 ? '' : zones[(i * 31) % zones.length],
  country: countries[(i * 13) % countries.length],
  is_favorited: i % 11 === 0,
  avatar_url: '',
}));
const selectedUsers = new Set(
  users
    .filter((_, i) => i % 5 === 0)
    .slice(0, CHOSEN_MEMBERS)
    .map((u) => u.id),
);
const selectedTimezones = new Set(zones.filter((_, i) => i % 5 === 0).slice(0, CHOSEN_ZONES));
const dstData = {
  timezone_transitions: Object.fromEntries(
    zones.map((zone, i) => [
      zone,
      [
        { date: `2026-06-${String(10 + (i % 10)).padStart(2, '0')}`, hourChange: 1 },
        { date: '2026-10-25', hourChange: -1 },
      ],
    ]),
  ),
};
const holidaysData = {
  holidays: countries.flatMap((country, c) =>
    Array.from({ length: 15 }, (_, h) => ({
      date: `2026-${String(1 + (h % 12)).padStart(2, '0')}-${String(1 + ((c + h) % 28)).padStart(2, '0')}`,
      name: `Holiday ${h}`,
      country,
    })),
  ),
};
const userWorkingHours = users
  .filter((_, i) => i % 10 === 0)
  .map((u) => ({
    workspace_user: u.id,
    working_hours: {
      monday: [
        { start: '07:00', end: '11:00' },
        { start: '12:00', end: '16:00' },
      ],
      tuesday: [{ start: '08:00', end: '16:00' }],
    },
  }));
const timezoneWorkingHours = zones
  .slice(0, 20)
  .map((timezone) => ({ timezone, working_hours: { monday: [{ start: '10:00', end: '18:00' }] } }));

const common = {
  users,
  currentUserId: 1,
  selectedUsers,
  selectedTimezones,
  userWorkingHours,
  timezoneWorkingHours,
  selectedDate: start,
  selectedTimezone: viewer,
  dstData,
  holidaysData,
};

// ---- the two variants -------------------------------------------------------------------------

let setMoment: (ms: number) => void = () => {};
const noop = () => {};

function ListHarness() {
  const [moment, set] = useState(start);
  setMoment = set;
  return (
    <TimezoneList
      {...common}
      viewMode="chart"
      effectiveDateTime={moment}
      onUserAdd={noop}
      onTimezoneAdd={noop}
      onUserRemove={noop}
      onTimezoneRemove={noop}
      onRemoveClick={noop}
    />
  );
}

/** The pure work of one tick without any reuse between ticks. */
function buildFromScratch(moment: number) {
  const collator = new Intl.Collator('en-GB');
  const members = memberRecords(users);
  const chosen = chosenRows(
    members,
    selectedUsers,
    selectedTimezones,
    common.currentUserId,
    collator,
  );
  const rows = [...chosen.members, ...chosen.zones];
  const built = new RowViewBuilder().build(rows, {
    moment,
    viewerZone: viewer,
    dstData,
    holidaysData,
    sameZoneCountries: countriesByZone(members),
    chart: { userWorkingHours, timezoneWorkingHours, dayIndex: dayIndexIn(start, viewer) },
  });
  return { rows, built, marker: markerPercent(moment, viewer) };
}

function BaselineHarness() {
  const [moment, set] = useState(start);
  setMoment = set;
  const [tracker] = useState(() => new SwipeTracker());
  const [clocks] = useState(() => new ClockWriter());
  const { rows, built, marker } = buildFromScratch(moment);
  useLayoutEffect(() =>
    clocks.publish(
      rows.map((row) => row.key),
      built.clocks,
      marker,
    ),
  );
  return (
    <div className="tab-card-list">
      {rows.map((row, i) => (
        <TimezoneRow
          key={row.key}
          row={row}
          labels={built.labels[i]}
          clocks={clocks}
          chart
          pickable={false}
          cardRef={tracker.cardRef(row.key)}
          marker={marker !== undefined}
          onPick={noop}
          onRemove={noop}
        />
      ))}
    </div>
  );
}

/** The pure work of one tick of the memoised list: the rows are kept, the views rebuilt with reuse. */
function memoisedBuilder() {
  const collator = new Intl.Collator('en-GB');
  const members = memberRecords(users);
  const chosen = chosenRows(
    members,
    selectedUsers,
    selectedTimezones,
    common.currentUserId,
    collator,
  );
  const rows = [...chosen.members, ...chosen.zones];
  const ctx = {
    viewerZone: viewer,
    dstData,
    holidaysData,
    sameZoneCountries: countriesByZone(members),
  };
  const chart = { userWorkingHours, timezoneWorkingHours, dayIndex: dayIndexIn(start, viewer) };
  const builder = new RowViewBuilder();
  return (moment: number) => {
    builder.build(rows, { ...ctx, moment, chart });
    markerPercent(moment, viewer);
  };
}

// ---- measuring ----------------------------------------------------------------------------------

interface Sample {
  render: number;
  /** Render, commit and style recalculation. */
  style: number;
  layout: number;
  pure: number;
  minuteChanged: boolean;
}

/** Resolves after `n` frames of the page and the tasks they queued (observers' callbacks). */
const frames = (n: number): Promise<void> =>
  new Promise((done) => {
    const next = (left: number) =>
      requestAnimationFrame(() => setTimeout(() => (left > 1 ? next(left - 1) : done()), 0));
    next(n);
  });

const mean = (values: number[]) =>
  values.length ? values.reduce((sum, v) => sum + v, 0) / values.length : 0;

const median = (values: number[]) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};

async function runBlock(variant: Variant, ticks: number, warmup: number): Promise<Sample[]> {
  const host = document.getElementById('root')!;
  const container = document.createElement('div');
  container.className = 'main-app';
  container.style.width = '360px';
  const content = document.createElement('main');
  content.className = 'app-content';
  container.append(content);
  host.append(container);
  const root: Root = createRoot(content);
  flushSync(() => root.render(variant === 'list' ? <ListHarness /> : <BaselineHarness />));
  const pureTick =
    variant === 'list' ? memoisedBuilder() : (moment: number) => void buildFromScratch(moment);
  const samples: Sample[] = [];
  let moment = start;
  await frames(2); // the list settled, as between the app's ticks ten seconds apart
  for (let i = 0; i < warmup + ticks; i++) {
    const previous = moment;
    moment += TICK_MS;
    const t0 = performance.now();
    flushSync(() => setMoment(moment));
    const t1 = performance.now();
    void getComputedStyle(container).color; // style of what changed
    const ts = performance.now();
    void container.offsetHeight; // and its layout
    const t2 = performance.now();
    pureTick(moment);
    const t3 = performance.now();
    if (i >= warmup) {
      samples.push({
        render: t1 - t0,
        style: ts - t0,
        layout: t2 - t0,
        pure: t3 - t2,
        minuteChanged: Math.floor(previous / 60_000) !== Math.floor(moment / 60_000),
      });
    }
    await frames(2);
  }
  root.unmount();
  container.remove();
  return samples;
}

function summary(samples: Sample[]) {
  const pick = (list: Sample[]) => ({
    ticks: list.length,
    renderMs: median(list.map((s) => s.render)),
    withStyleMs: median(list.map((s) => s.style)),
    withLayoutMs: median(list.map((s) => s.layout)),
    pureMs: median(list.map((s) => s.pure)),
    // With a coarse timer (1 ms) the median is a whole number of ticks of it; the mean of
    // many samples taken at random phases of that timer is not.
    meanRenderMs: mean(list.map((s) => s.render)),
    meanWithStyleMs: mean(list.map((s) => s.style)),
    meanWithLayoutMs: mean(list.map((s) => s.layout)),
    meanPureMs: mean(list.map((s) => s.pure)),
  });
  return {
    all: pick(samples),
    minuteChange: pick(samples.filter((s) => s.minuteChanged)),
    sameMinute: pick(samples.filter((s) => !s.minuteChanged)),
  };
}

type Variant = 'list' | 'baseline';

/** Both variants, `rounds` times `ticks` ticks each; `only`: one variant alone, for a profile. */
async function runBench(rounds: number, ticks: number, only?: Variant) {
  const all = { list: [] as Sample[], baseline: [] as Sample[] };
  for (let round = 0; round < rounds; round++) {
    // Alternate the order so that neither variant always runs on a warmer page.
    const order: readonly Variant[] = round % 2 === 0 ? ['list', 'baseline'] : ['baseline', 'list'];
    for (const variant of order)
      if (only === undefined || only === variant)
        all[variant].push(...(await runBlock(variant, ticks, 12)));
  }
  return {
    rows: CHOSEN_MEMBERS + CHOSEN_ZONES,
    members: MEMBERS,
    list: summary(all.list),
    baseline: summary(all.baseline),
  };
}

setDeviceLocale('en-GB');
const benchWindow = window as unknown as {
  runBenchAsync: typeof runBench;
  runBench?: () => unknown;
};
benchWindow.runBenchAsync = runBench;
// `?autorun=ROUNDS,TICKS[&only=VARIANT]`: the page runs the benchmark by itself once loaded and
// then offers the answer as `runBench()`, for a host that calls a synchronous function.
const params = new URLSearchParams(location.search);
const autorun = params.get('autorun');
if (autorun !== null) {
  const [rounds, ticks] = autorun.split(',').map(Number);
  const only = (params.get('only') as Variant | null) ?? undefined;
  const answer = runBench(rounds, ticks, only);
  void answer.then(
    (result) => (benchWindow.runBench = () => result),
    (error: unknown) =>
      (benchWindow.runBench = () => {
        throw error;
      }),
  );
}
