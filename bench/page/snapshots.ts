// Compares two V8 heap snapshots of one page taken some cycles apart: which constructors
// gained objects, and, for the objects of the later snapshot that the earlier lacks (object
// ids last the whole session), what holds them.

export interface HeapSnapshot {
  snapshot: {
    meta: {
      node_fields: string[];
      node_types: [string[], ...unknown[]];
      edge_fields: string[];
      edge_types: [string[], ...unknown[]];
    };
  };
  nodes: number[];
  edges: number[];
  strings: string[];
}

interface Graph {
  count: number;
  type: (i: number) => string;
  name: (i: number) => string;
  id: (i: number) => number;
  size: (i: number) => number;
  /** Retainers of node i: [node, edge label]. */
  retainers: (i: number) => [number, string][];
}

function graph(s: HeapSnapshot): Graph {
  const nf = s.snapshot.meta.node_fields;
  const ef = s.snapshot.meta.edge_fields;
  const nodeTypes = s.snapshot.meta.node_types[0];
  const edgeTypes = s.snapshot.meta.edge_types[0];
  const N = nf.length;
  const E = ef.length;
  const [fType, fName, fId, fSize, fEdges] = ['type', 'name', 'id', 'self_size', 'edge_count'].map(
    (f) => nf.indexOf(f),
  );
  const [eType, eName, eTo] = ['type', 'name_or_index', 'to_node'].map((f) => ef.indexOf(f));
  const count = s.nodes.length / N;
  const retained: [number, string][][] = Array.from({ length: count }, () => []);
  let edge = 0;
  for (let i = 0; i < count; i++) {
    const edges = s.nodes[i * N + fEdges];
    for (let k = 0; k < edges; k++, edge += E) {
      const kind = edgeTypes[s.edges[edge + eType]];
      if (kind === 'weak' || kind === 'shortcut') continue;
      const raw = s.edges[edge + eName];
      const label =
        kind === 'element' || kind === 'hidden' ? `[${raw}]` : (s.strings[raw] ?? String(raw));
      retained[s.edges[edge + eTo] / N].push([i, label]);
    }
  }
  return {
    count,
    type: (i) => nodeTypes[s.nodes[i * N + fType]],
    name: (i) => s.strings[s.nodes[i * N + fName]],
    id: (i) => s.nodes[i * N + fId],
    size: (i) => s.nodes[i * N + fSize],
    retainers: (i) => retained[i],
  };
}

function groupOf(g: Graph, i: number): string {
  const type = g.type(i);
  const name = g.name(i);
  if (type === 'object' || type === 'closure' || type === 'native') return `${name} (${type})`;
  if (type === 'string' || type === 'concatenated string' || type === 'sliced string')
    return '(string)';
  return `(${type}) ${name.length > 40 ? name.slice(0, 40) + '…' : name}`;
}

/** A short path from node i towards the roots, skipping the engine's internal links. */
function holder(g: Graph, start: number, depth = 5): string {
  const parts: string[] = [];
  let at = start;
  const seen = new Set([at]);
  for (let d = 0; d < depth; d++) {
    const candidates = g.retainers(at).filter(([r]) => !seen.has(r));
    if (candidates.length === 0) break;
    const [next, label] =
      candidates.find(([r]) => g.type(r) !== 'hidden' && g.type(r) !== 'synthetic') ??
      candidates[0];
    parts.push(`${label} ← ${groupOf(g, next)}`);
    seen.add(next);
    at = next;
  }
  return parts.join(' ← ');
}

/** A table of the groups that grew most, and what holds the new objects of the top ones. */
export function compareSnapshots(early: HeapSnapshot, late: HeapSnapshot, cycles: number): string {
  const a = graph(early);
  const b = graph(late);
  const tally = (g: Graph) => {
    const out = new Map<string, { count: number; size: number }>();
    for (let i = 0; i < g.count; i++) {
      const key = groupOf(g, i);
      const t = out.get(key) ?? { count: 0, size: 0 };
      t.count += 1;
      t.size += g.size(i);
      out.set(key, t);
    }
    return out;
  };
  const before = tally(a);
  const after = tally(b);
  // Totals by the engine's kind of node: compiled code and the engine's own objects apart
  // from the page's objects, closures, arrays and strings.
  const kinds = (g: Graph) => {
    const out = new Map<string, number>();
    for (let i = 0; i < g.count; i++) out.set(g.type(i), (out.get(g.type(i)) ?? 0) + g.size(i));
    return out;
  };
  const kindsBefore = kinds(a);
  const byKind = [...kinds(b)]
    .map(([kind, size]) => [kind, size - (kindsBefore.get(kind) ?? 0)] as const)
    .filter(([, d]) => d !== 0)
    .sort((x, y) => y[1] - x[1])
    .map(([kind, d]) => `${kind} ${d >= 0 ? '+' : ''}${(d / cycles).toFixed(0)}`);
  const summary = `By kind, bytes per cycle: ${byKind.join(', ')}`;
  const rows = [...after]
    .map(([key, t]) => {
      const p = before.get(key) ?? { count: 0, size: 0 };
      return { key, count: t.count - p.count, size: t.size - p.size };
    })
    .filter((r) => r.size > 0 || r.count > 0)
    .sort((x, y) => y.size - x.size)
    .slice(0, 25);
  const lines = [summary, '', '  Δ bytes  Δ objects  per cycle (bytes)  constructor'];
  for (const r of rows) {
    lines.push(
      `${String(r.size).padStart(9)} ${String(r.count).padStart(10)} ${(r.size / cycles)
        .toFixed(0)
        .padStart(18)}  ${r.key}`,
    );
  }

  // New objects, by group, with their most common holder paths.
  const earlyIds = new Set<number>();
  for (let i = 0; i < a.count; i++) earlyIds.add(a.id(i));
  const fresh = new Map<string, number[]>();
  for (let i = 0; i < b.count; i++) {
    if (earlyIds.has(b.id(i))) continue;
    const key = groupOf(b, i);
    const list = fresh.get(key) ?? [];
    list.push(i);
    fresh.set(key, list);
  }
  const top = [...fresh]
    .map(([key, list]) => ({ key, list, size: list.reduce((s, i) => s + b.size(i), 0) }))
    .sort((x, y) => y.size - x.size)
    .slice(0, 10);
  lines.push('', 'Objects new since the earlier snapshot, and what holds them:');
  for (const { key, list, size } of top) {
    lines.push(`  ${list.length} × ${key}, ${size} bytes`);
    const paths = new Map<string, number>();
    for (const i of list.slice(0, 400)) {
      const path = holder(b, i);
      paths.set(path, (paths.get(path) ?? 0) + 1);
    }
    for (const [path, n] of [...paths].sort((x, y) => y[1] - x[1]).slice(0, 3)) {
      lines.push(`      ${n}× ${path}`);
    }
  }
  return lines.join('\n');
}
