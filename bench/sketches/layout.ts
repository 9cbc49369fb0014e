// layoutSketch and arrangeSketch on a 500-box, 600-arrow sketch without positions, each beside d3-force's own
// simulation of the same graph with the same forces and 300 ticks. Sides alternate each round; the median of the
// per-round ratios is printed with the machine's load. Targets: layout at most 1.5×, arrange at most 1×.
import { loadavg } from 'node:os';
import { forceCollide, forceLink, forceManyBody, forceSimulation, forceX, forceY, type SimulationNodeDatum } from 'd3-force';
import { parseSketch } from '../../web/sketches/format';
import { arrangeSketch, layoutSketch, lcg } from '../../web/sketches/layout';
import { boxSize } from '../../web/sketches/scene';

const N = 500;
const E = 600;
const rand = lcg();
const ids = Array.from({ length: N }, (_, i) => `box-${String(i).padStart(3, '0')}`);
const pairs = new Set<string>();
while (pairs.size < E) {
  const a = Math.floor(rand() * N);
  const b = Math.floor(rand() * N);
  if (a !== b) pairs.add(`${ids[a]} ${ids[b]}`);
}
const doc = parseSketch({
  version: 1,
  name: 'bench',
  title: 'Bench',
  rev: 0,
  nodes: ids.map((id, i) => ({ id, label: `Service ${i}` })),
  edges: [...pairs].map((p) => ({ from: p.split(' ')[0], to: p.split(' ')[1] })),
  groups: [],
  positions: {},
});

interface Node extends SimulationNodeDatum {
  id: string;
  w: number;
  h: number;
}
function plainD3(): void {
  const nodes: Node[] = doc.nodes.map((n, k) => {
    const s = boxSize(n.label, 0.52);
    const r = 52 * Math.sqrt(k + 0.5) * Math.sqrt(N);
    return { id: n.id, ...s, x: r * Math.cos(k * 2.399963229728653), y: r * Math.sin(k * 2.399963229728653) };
  });
  const d = Math.max(...nodes.map((n) => Math.hypot(n.w, n.h))) + 52;
  forceSimulation(nodes)
    .stop()
    .randomSource(lcg())
    .velocityDecay(0.4)
    .force('link', forceLink<Node, { source: string; target: string }>(doc.edges.map((e) => ({ source: e.from, target: e.to }))).id((n) => n.id).distance(d).strength(0.35))
    .force('manyBody', forceManyBody<Node>().strength((n) => -(n.w * n.h * 0.5)).distanceMax(2.5 * d))
    .force('collide', forceCollide<Node>((n) => (Math.hypot(n.w, n.h) + 52) / 2).iterations(4))
    .force('x', forceX<Node>(0).strength(0.035))
    .force('y', forceY<Node>(0).strength(0.035))
    .force('layer', forceY<Node>(0).strength(0.28))
    .tick(300);
}

const time = (f: () => void) => {
  const t = performance.now();
  f();
  return performance.now() - t;
};
const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
const runs = Number(process.env.BENCH_RUNS ?? 5);
const ratios = { layout: [] as number[], arrange: [] as number[] };
for (let r = 0; r < runs; r++) {
  const sides: [string, () => void][] = [
    ['d3', plainD3],
    ['layout', () => layoutSketch(doc)],
    ['arrange', () => arrangeSketch(doc, { flow: 'left-to-right' })],
  ];
  if (r % 2) sides.reverse();
  const ms = Object.fromEntries(sides.map(([name, f]) => [name, time(f)]));
  ratios.layout.push(ms.layout! / ms.d3!);
  ratios.arrange.push(ms.arrange! / ms.d3!);
  console.log(`round ${r + 1}: d3 ${ms.d3!.toFixed(0)} ms, layoutSketch ${ms.layout!.toFixed(0)} ms, arrangeSketch ${ms.arrange!.toFixed(0)} ms`);
}
console.log(`load ${loadavg()[0]!.toFixed(1)}; layoutSketch / d3 ${median(ratios.layout).toFixed(2)}× (target 1.5×); arrangeSketch / d3 ${median(ratios.arrange).toFixed(2)}× (target 1×)`);
