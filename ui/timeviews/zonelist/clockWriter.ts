/**
 * The rows' clock texts and the chart markers, written straight to their elements.
 *
 * A new minute changes the time of every row and moves every chart's marker, and nothing else
 * in a row. Drawing each row again for that costs the page's engine far more than the text and
 * position changes themselves, so the rows render these elements empty and hand them over
 * here through ref callbacks, and the list publishes the clocks of each build.
 *
 * Only rows in the visible part of the list are written at once (an intersection observer
 * tells which; every row written costs the engine layout work, also a row out of sight). The
 * others are brought up to date before they can be seen: a scroll, a resize of the scroll
 * container (a resize observer reports it after layout, before the paint) or a change of the
 * rows first writes every outdated row (scroll events run before the frame they scroll is
 * painted), so no row is ever shown with an old time.
 *
 * A marker moves by about a quarter of a pixel a minute. Once the size and place of its chart are known
 * (a resize observer reports them after each layout that changes them, before the paint), the
 * marker is moved only when the move changes the device pixels it is drawn on: the engine draws
 * boxes on whole device pixels, so a smaller move would cost a layout and change no pixel.
 */
import type { RowClock } from './rowViews';

export type ClockField = keyof RowClock;
/** A row's clock texts, its chart's marker, or its wrapper (watched for nearness, not written). */
export type BoundField = ClockField | 'marker' | 'row';

type ElementRef = (element: HTMLElement | null) => (() => void) | void;

interface Bound {
  element: HTMLElement;
  /** What was last written to it. */
  text: string | undefined;
  /** A marker's left edge last written, in percent of its chart. */
  percent?: number;
}

/** Where a chart lies, in CSS pixels, as last laid out. */
interface ChartBox {
  left: number;
  width: number;
  markerWidth: number;
}

interface RowBinding {
  elements: Map<BoundField, Bound>;
  /** Near the visible part of the list, or not known to be far: written at once. */
  near: boolean;
  /** Its elements may show less than the latest published clock and marker. */
  stale: boolean;
}

/** How far beyond the scroll container's visible part a row counts as near: not at all. */
const NEAR_MARGIN = '0px';

export class ClockWriter {
  /** The clock published last for each listed row. */
  private clocks = new Map<string, RowClock>();
  private markerLeft: string | undefined;
  private markerAt: number | undefined;
  /** The charts holding markers, for the resize observer's reports. */
  private chartMarkers = new Map<Element, Bound>();
  private chartBoxes = new WeakMap<Element, ChartBox>();
  private sharedBox: ChartBox | undefined;
  private sizes: ResizeObserver | null | undefined;
  private keys: readonly string[] = [];
  private shape: unknown = undefined;
  private rows = new Map<string, RowBinding>();
  private staleRows = 0;
  private refs = new Map<string, ElementRef>();
  private observer: IntersectionObserver | null | undefined;
  private scrollTarget: EventTarget | null = null;
  /** The element whose size is the visible part of the list (watched for resizes). */
  private scrollBox: Element | null = null;
  private readonly rowOf = new WeakMap<Element, string>();

  /**
   * The ref callback of the element showing `field` of the row `key` (the same function for the
   * same row and field, so that React does not bind it anew on every render).
   */
  ref(key: string, field: BoundField): ElementRef {
    const id = `${field}\n${key}`;
    let ref = this.refs.get(id);
    if (ref === undefined) {
      ref = (element) => (element ? this.attach(key, field, element) : undefined);
      this.refs.set(id, ref);
    }
    return ref;
  }

  /**
   * The clocks of the rows `keys` (in the same order) and the markers' left edge in percent of
   * the day. `shape` is anything whose identity changes when the rows' layout may have changed
   * (their labels): rows out of sight may then have moved into it, so all are brought up to date.
   */
  publish(
    keys: readonly string[],
    clocks: readonly RowClock[],
    markerPercent: number | undefined,
    shape?: unknown,
  ): void {
    const moved = keys !== this.keys || shape !== this.shape;
    if (keys !== this.keys) this.forgetOthers(keys);
    this.keys = keys;
    this.shape = shape;
    const at =
      markerPercent !== undefined && Number.isFinite(markerPercent) ? markerPercent : undefined;
    const left = at !== undefined ? `${at}%` : undefined;
    const markerMoved = left !== this.markerLeft;
    this.markerLeft = left;
    this.markerAt = at;
    for (let i = 0; i < keys.length; i++) {
      const key = keys[i];
      const clock = clocks[i];
      if (clock === undefined) continue;
      const changed = this.clocks.get(key) !== clock;
      this.clocks.set(key, clock);
      if (!changed && !markerMoved) continue;
      const row = this.rows.get(key);
      if (row === undefined) continue;
      if (row.near) this.write(key, row);
      else if (!row.stale) {
        row.stale = true;
        this.staleRows += 1;
      }
    }
    if (moved) this.freshen();
  }

  /** Stops watching the rows (the list goes away). */
  dispose(): void {
    this.observer?.disconnect();
    this.observer = undefined;
    this.sizes?.disconnect();
    this.sizes = undefined;
    this.chartMarkers.clear();
    this.scrollTarget?.removeEventListener('scroll', this.onScroll, true);
    this.scrollTarget = null;
    this.scrollBox = null;
  }

  /** Brings every outdated row up to date. */
  private freshen(): void {
    if (this.staleRows === 0) return;
    for (const [key, row] of this.rows) if (row.stale) this.write(key, row);
  }

  private readonly onScroll = () => this.freshen();

  private write(key: string, row: RowBinding): void {
    const clock = this.clocks.get(key);
    for (const [field, bound] of row.elements) this.writeField(bound, field, clock);
    if (row.stale) {
      row.stale = false;
      this.staleRows -= 1;
    }
  }

  private attach(key: string, field: BoundField, element: HTMLElement): () => void {
    let row = this.rows.get(key);
    if (row === undefined) {
      row = { elements: new Map(), near: true, stale: false };
      this.rows.set(key, row);
    }
    const bound: Bound = { element, text: undefined };
    row.elements.set(field, bound);
    this.writeField(bound, field, this.clocks.get(key));
    if (field === 'row') this.watch(key, element);
    const chart = field === 'marker' ? element.parentElement : null;
    if (chart !== null) this.measure(chart, bound);
    return () => {
      const held = this.rows.get(key);
      if (held?.elements.get(field) !== bound) return;
      held.elements.delete(field);
      if (field === 'row') this.observer?.unobserve(element);
      if (chart !== null && this.chartMarkers.get(chart) === bound) {
        this.chartMarkers.delete(chart);
        this.sizes?.unobserve(chart);
      }
      if (held.elements.size > 0) return;
      if (held.stale) this.staleRows -= 1;
      this.rows.delete(key);
    };
  }

  private watch(key: string, element: HTMLElement): void {
    if (this.observer === undefined) this.observer = this.makeObserver(element);
    if (this.observer === null) return;
    this.rowOf.set(element, key);
    this.observer.observe(element);
  }

  private makeObserver(element: HTMLElement): IntersectionObserver | null {
    const view = element.ownerDocument.defaultView;
    if (view === null || typeof view.IntersectionObserver !== 'function') return null;
    const root = scrollContainerOf(element);
    this.scrollTarget = root ?? view;
    // Capture: scroll events do not bubble, and a scroll of anything holding the list counts.
    this.scrollTarget.addEventListener('scroll', this.onScroll, { capture: true, passive: true });
    // A taller scroll container shows rows without a scroll.
    this.scrollBox = root ?? element.ownerDocument.documentElement;
    this.resizeObserver(view)?.observe(this.scrollBox);
    return new view.IntersectionObserver(
      (entries) => {
        for (const entry of entries) {
          const key = this.rowOf.get(entry.target);
          const row = key === undefined ? undefined : this.rows.get(key);
          if (
            key === undefined ||
            row === undefined ||
            row.elements.get('row')?.element !== entry.target
          )
            continue;
          row.near = entry.isIntersecting;
          if (row.near && row.stale) this.write(key, row);
        }
      },
      { root, rootMargin: NEAR_MARGIN },
    );
  }

  private forgetOthers(keys: readonly string[]): void {
    const listed = new Set(keys);
    for (const key of this.clocks.keys()) if (!listed.has(key)) this.clocks.delete(key);
    for (const id of this.refs.keys()) {
      const key = id.slice(id.indexOf('\n') + 1);
      if (!listed.has(key) && !this.rows.has(key)) this.refs.delete(id);
    }
  }

  private writeField(bound: Bound, field: BoundField, clock: RowClock | undefined): void {
    if (field === 'row') return;
    if (field === 'marker') {
      this.placeMarker(bound);
      return;
    }
    const text = clock?.[field];
    if (text === undefined || bound.text === text) return;
    bound.text = text;
    const { element } = bound;
    const only = element.firstChild;
    // Changing the text of the one text node costs the engine less than replacing the node.
    if (only !== null && only === element.lastChild && only.nodeType === Node.TEXT_NODE)
      only.nodeValue = text;
    else element.textContent = text;
  }

  private placeMarker(bound: Bound): void {
    const text = this.markerLeft;
    if (text === undefined || bound.text === text) return;
    const at = this.markerAt;
    const { element } = bound;
    const chart = element.parentElement;
    // A chart not laid out yet (content skipped out of sight) is taken to lie like the others;
    // once it is laid out the resize observer reports its own box and the marker is checked.
    const box = (chart === null ? undefined : this.chartBoxes.get(chart)) ?? this.sharedBox;
    if (box !== undefined && bound.percent !== undefined && at !== undefined) {
      const ratio = element.ownerDocument.defaultView?.devicePixelRatio ?? 1;
      const drawn = markerPixels(box, bound.percent, ratio);
      if (drawn !== undefined && drawn === markerPixels(box, at, ratio)) return;
    }
    bound.text = text;
    bound.percent = at;
    element.style.left = text;
  }

  /** Watches the size and place of a marker's chart, which decide the pixels it is drawn on. */
  private measure(chart: Element, marker: Bound): void {
    const view = chart.ownerDocument.defaultView;
    if (view === null) return;
    this.chartBoxes.delete(chart);
    this.chartMarkers.set(chart, marker);
    this.resizeObserver(view)?.observe(chart);
  }

  private resizeObserver(view: Window & typeof globalThis): ResizeObserver | null {
    if (this.sizes === undefined)
      this.sizes =
        typeof view.ResizeObserver === 'function'
          ? new view.ResizeObserver((entries) => this.resized(entries))
          : null;
    return this.sizes;
  }

  /** Called after a layout that changed the size of the list's scroller or of charts. */
  private resized(entries: readonly ResizeObserverEntry[]): void {
    for (const entry of entries) {
      if (entry.target === this.scrollBox) {
        this.freshen();
        continue;
      }
      const bound = this.chartMarkers.get(entry.target);
      if (bound === undefined) continue;
      // Reported after layout: reading the boxes costs no extra layout.
      const rect = entry.target.getBoundingClientRect();
      const box = {
        left: rect.left,
        width: rect.width,
        markerWidth: bound.element.getBoundingClientRect().width,
      };
      this.chartBoxes.set(entry.target, box);
      if (box.width > 0) this.sharedBox = box;
      // The written place may now fall on other pixels than the current one.
      this.placeMarker(bound);
    }
  }
}

/** The nearest ancestor that scrolls its content, or null for the page itself. */
function scrollContainerOf(element: HTMLElement): Element | null {
  const view = element.ownerDocument.defaultView;
  for (let node = element.parentElement; node !== null; node = node.parentElement) {
    const overflow = view?.getComputedStyle(node).overflowY;
    if (overflow === 'auto' || overflow === 'scroll' || overflow === 'overlay') return node;
  }
  return null;
}

/** Within this many device pixels of a pixel's edge the engine's rounding is not foretold. */
const EDGE_DOUBT = 0.03;

/**
 * The device pixels of the left and right edges of a marker at `percent` of its chart, or
 * undefined when an edge lies too close to a pixel's edge to tell where the engine puts it.
 * Assumes a chart without border or padding (its box is the markers' containing block).
 */
function markerPixels(box: ChartBox, percent: number, ratio: number): string | undefined {
  const left = (box.left + (box.width * percent) / 100) * ratio;
  const edges = [left, left + box.markerWidth * ratio].map((x) => {
    const low = Math.round(x - EDGE_DOUBT);
    return low === Math.round(x + EDGE_DOUBT) ? low : undefined;
  });
  return edges.includes(undefined) ? undefined : `${edges[0]} ${edges[1]}`;
}
