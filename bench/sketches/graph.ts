// The sketch the sketch benches share: 500 boxes and 600 arrows without positions (seeded, the same every run), and
// d3-force's own simulation of that graph with the forces layoutSketch uses and 300 ticks, the yardstick.
import { forceCollide, forceLink, forceManyBody, forceSimulation, forceX, forceY, type SimulationNodeDatum } from 'd3-force';
import { parseSketch, type SketchDoc } from '../../web/sketches/format';
import { lcg } from '../../web/sketches/layout';
import { boxSize } from '../../web/sketches/scene';

export const N = 500;
export const E = 600;

export function benchSketch(): SketchDoc {
  return randomSketch(N, E);
}

/** `n` boxes and `e` arrows picked by the layout's own generator, none placed. */
export function randomSketch(n: number, e: number): SketchDoc {
  const rand = lcg();
  const width = String(n - 1).length;
  const ids = Array.from({ length: n }, (_, i) => `box-${String(i).padStart(Math.max(3, width), '0')}`);
  const pairs = new Set<string>();
  while (pairs.size < e) {
    const a = Math.floor(rand() * n);
    const b = Math.floor(rand() * n);
    if (a !== b) pairs.add(`${ids[a]} ${ids[b]}`);
  }
  return parseSketch({
    version: 1,
    name: 'bench',
    title: 'Bench',
    rev: 0,
    nodes: ids.map((id, i) => ({ id, label: `Service ${i}` })),
    edges: [...pairs].map((p) => ({ from: p.split(' ')[0], to: p.split(' ')[1] })),
    groups: [],
    positions: {},
  });
}

/** The huge sketches the view bench opens from the Library: one with every box placed, one laid out from nothing. */
export const OPENED = { placed: { name: 'huge-placed', boxes: 20000, arrows: 24000 }, unplaced: { name: 'huge-free', boxes: 3000, arrows: 3600 } };

/** `randomSketch` with every box placed on a grid: showing it lays nothing out. */
export function placedSketch(n: number, e: number): SketchDoc {
  const doc = randomSketch(n, e);
  const positions: SketchDoc['positions'] = {};
  const across = Math.ceil(Math.sqrt(n));
  doc.nodes.forEach((b, i) => (positions[b.id] = { x: (i % across) * 200, y: Math.floor(i / across) * 90 }));
  return { ...doc, positions };
}

interface Node extends SimulationNodeDatum {
  id: string;
  w: number;
  h: number;
}

/** d3-force alone on the same graph: same start, forces and ticks as layoutSketch, nothing around them. */
export function plainD3(doc: SketchDoc): void {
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

export const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
