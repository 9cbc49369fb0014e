// The web interface's layers: which folder may import which. A folder imports only folders of a lower layer, or of its
// own layer where no two folders end up importing each other. Type imports and dynamic imports count like the rest.
// Usage: node web/layers.mjs [web dir]   (prints each offending import; exits 1 when there is one)
import { readdirSync, readFileSync, statSync, existsSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';

/** Bottom to top. The entries (main.tsx, panel.tsx) sit above them all. */
export const LAYERS = [
  ['base'],
  ['shell'],
  ['ui'],
  ['project'],
  ['sessions'],
  ['events'],
  ['agents'],
  ['board'],
  ['library'],
  ['source', 'comments'],
  ['engine'],
  ['proposals', 'merge', 'review'],
  ['cardForm', 'pane', 'boardView', 'assistant', 'actions', 'sketches', 'files', 'settings', 'demo', 'libraryView', 'dashboard', 'panel'],
  ['remote'],
  ['frame'],
];

const SOURCE = /\.(ts|tsx|mjs)$/;
const IMPORT = /(?:^|[\s;])(?:import|export)\s[^'";]*?from\s*['"](\.[^'"]+)['"]|import\(\s*['"](\.[^'"]+)['"]\s*\)|^\s*import\s+['"](\.[^'"]+)['"]/gm;

function sources(dir) {
  return readdirSync(dir).flatMap((n) => {
    const p = join(dir, n);
    if (n === 'node_modules') return [];
    return statSync(p).isDirectory() ? sources(p) : SOURCE.test(n) && !n.endsWith('.d.ts') ? [p] : [];
  });
}

function resolveImport(from, spec) {
  const base = resolve(dirname(from), spec);
  for (const c of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (existsSync(c) && statSync(c).isFile()) return c;
  }
  return base;
}

/** Every import between files of `web`, as { from, to, line } with paths relative to `web`. */
export function importsOf(web) {
  const out = [];
  for (const f of sources(web)) {
    const text = readFileSync(f, 'utf8');
    for (const m of text.matchAll(IMPORT)) {
      const target = resolveImport(f, m[1] ?? m[2] ?? m[3]);
      if (!target.startsWith(web + '/') || !SOURCE.test(target)) continue;
      const line = text.slice(0, m.index).split('\n').length + (m[0].startsWith('\n') ? 1 : 0);
      out.push({ from: relative(web, f), to: relative(web, target), line });
    }
  }
  return out;
}

const folderOf = (file) => (file.includes('/') ? file.split('/')[0] : null);

/** The faults of a tree: imports up the layers, imports into an unknown folder, and cycles between folders. */
export function layerFaults(web, layers = LAYERS) {
  const rank = new Map(layers.flatMap((names, i) => names.map((n) => [n, i])));
  const faults = [];
  const edges = new Map();
  for (const imp of importsOf(web)) {
    const a = folderOf(imp.from);
    const b = folderOf(imp.to);
    if (a === null || a === b) continue;
    const where = `${imp.from}:${imp.line} imports ${imp.to}`;
    if (b === null) { faults.push(`${where}: an entry is imported from a folder`); continue; }
    for (const f of [a, b]) if (!rank.has(f)) faults.push(`${where}: the folder ${f}/ has no layer`);
    if (!rank.has(a) || !rank.has(b)) continue;
    if (rank.get(b) > rank.get(a)) faults.push(`${where}: ${b}/ is above ${a}/`);
    if (!edges.has(a)) edges.set(a, new Map());
    if (!edges.get(a).has(b)) edges.get(a).set(b, where);
  }
  // Folders that import each other, one shortest cycle per tangle, each step with an import that makes it.
  for (const tangle of tangles(edges)) {
    const start = tangle[0];
    const back = new Map([[start, null]]);
    const queue = [start];
    let end = null;
    while (queue.length && end === null) {
      const node = queue.shift();
      for (const next of (edges.get(node) ?? new Map()).keys()) {
        if (!tangle.includes(next)) continue;
        if (next === start) { end = node; break; }
        if (!back.has(next)) { back.set(next, node); queue.push(next); }
      }
    }
    const path = [];
    for (let n = end; n !== null; n = back.get(n)) path.unshift(n);
    const steps = path.map((n, i) => edges.get(n).get(path[i + 1] ?? start));
    faults.push(`folders import each other: ${[...path, start].join(' -> ')} (${steps.join('; ')})`);
  }
  return [...new Set(faults)];
}

/** Strongly connected groups of more than one folder (Tarjan). */
function tangles(edges) {
  let next = 0;
  const index = new Map(), low = new Map(), stack = [], on = new Set(), out = [];
  const visit = (v) => {
    index.set(v, next); low.set(v, next++); stack.push(v); on.add(v);
    for (const w of (edges.get(v) ?? new Map()).keys()) {
      if (!index.has(w)) { visit(w); low.set(v, Math.min(low.get(v), low.get(w))); }
      else if (on.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) === index.get(v)) {
      const group = [];
      let w;
      do { w = stack.pop(); on.delete(w); group.push(w); } while (w !== v);
      if (group.length > 1) out.push(group.sort());
    }
  };
  for (const v of edges.keys()) if (!index.has(v)) visit(v);
  return out;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const web = resolve(process.argv[2] ?? dirname(new URL(import.meta.url).pathname));
  const faults = layerFaults(web);
  for (const f of faults) console.log(f);
  console.log(faults.length ? `${faults.length} layer faults` : 'layers: no faults');
  process.exit(faults.length ? 1 : 0);
}
