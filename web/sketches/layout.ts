/// Where boxes go: `layoutSketch` settles the unplaced boxes of a shown sketch with a seeded force simulation around
/// the placed ones; `arrangeSketch` lays a sketch out in ranks along a flow, one lane per group. Both are pure: the
/// same input gives the same corners. Large sketches are laid out away from the window's turn (offThread.ts), in a
/// worker or in slices, running the very same steps.
import { forceCollide, forceLink, forceManyBody, forceSimulation, forceX, forceY, type SimulationNodeDatum } from 'd3-force';
import { own, type Point, type SketchDoc } from './format';
import type { ArrangeOptions } from './ops';
import { arrowEnds, boundsOf, boxSize, REGION_BAND, REGION_INSET, SKETCH_THEME, type Pt, type Rect } from './scene';
import { runInSlices, runSteps, STEP_EVERY, within, type Steps } from '../base/steps';
import { byId, layeredLayout, type ArrangeSpec, type Arrow, type Box } from './layered';

interface LaidBox extends Box {
  x: number;
  y: number;
}
export interface Layout {
  nodes: LaidBox[];
  edges: { from: string; to: string; points: [Pt, Pt] }[];
  bounds: Rect;
}

const SPACING = 52;
const GOLDEN = 2.399963229728653;
const TICKS = 300;
const SEED_DISTANCE = 170;
const ARROW_FONT = 11;
const LABEL_PAD = 16;

/** Rounded halves upwards: 2.5 → 3, −2.5 → −2. */
const round = (v: number) => Math.floor(v + 0.5);

/** Arrows between two different known boxes, one per ordered pair, by from then to. */
const normalizeArrows = (arrows: readonly Arrow[], ids: ReadonlySet<string>): Arrow[] => runSteps(normalizeArrowsSteps(arrows, ids));

function* normalizeArrowsSteps(arrows: readonly Arrow[], ids: ReadonlySet<string>): Steps<Arrow[]> {
  const seen = new Set<string>();
  const out: Arrow[] = [];
  let done = 0;
  for (const a of arrows) {
    if (++done % STEP_EVERY === 0) yield done / arrows.length;
    if (a.from === a.to || !ids.has(a.from) || !ids.has(a.to)) continue;
    const key = `${a.from}\n${a.to}`;
    if (seen.has(key)) continue;
    seen.add(key);
    out.push({ from: a.from, to: a.to });
  }
  return out.sort((a, b) => byId(a.from, b.from) || byId(a.to, b.to));
}

/** The simulation's jiggle: a linear congruential generator with a fixed seed, so a picture is the same every time. */
export function lcg(): () => number {
  let state = 24301;
  return () => {
    state = (Math.imul(1664525, state) + 1013904223) >>> 0;
    return state / 4294967296;
  };
}

interface PlaceOptions {
  spacing: number;
  fixed?: ReadonlyMap<string, Pt>;
  seeds?: ReadonlyMap<string, Pt>;
  clusters?: ReadonlyMap<string, string>;
  arrange?: ArrangeSpec;
}

/** Every box's top-left corner. A generator so the large pictures can run it in slices; each yield is progress. */
function* placeSteps(given: readonly Box[], arrows: readonly Arrow[], options: PlaceOptions): Steps<Map<string, Pt>> {
  const boxes = [...given].sort((a, b) => byId(a.id, b.id));
  const out = new Map<string, Pt>();
  if (!boxes.length) return out;
  const ids = new Set(boxes.map((b) => b.id));
  const links = normalizeArrows(arrows, ids);
  const fixed = options.fixed ?? new Map<string, Pt>();
  const seeds = options.seeds ?? new Map<string, Pt>();
  const n = boxes.length;
  const centres = new Map<string, Pt>();
  boxes.forEach((b, k) => {
    const f = fixed.get(b.id) ?? seeds.get(b.id);
    if (f) centres.set(b.id, { x: f.x + b.w / 2, y: f.y + b.h / 2 });
    else {
      const r = options.spacing * Math.sqrt(k + 0.5) * Math.sqrt(n);
      centres.set(b.id, { x: r * Math.cos(k * GOLDEN), y: r * Math.sin(k * GOLDEN) });
    }
  });
  if (options.arrange) {
    const corners = layeredLayout(boxes, links, fixed, options.spacing, options.clusters ?? new Map(), options.arrange);
    for (const b of boxes) {
      const c = corners.get(b.id);
      if (c) centres.set(b.id, { x: c.x + b.w / 2, y: c.y + b.h / 2 });
    }
  } else if (boxes.some((b) => !fixed.has(b.id))) {
    // With every box pinned the simulation moves nothing, and on thousands of boxes it would hold the window for minutes.
    yield* forceLayout(boxes, links, centres, fixed, options);
  }
  for (const b of boxes) {
    const f = fixed.get(b.id);
    if (f) {
      out.set(b.id, { x: f.x, y: f.y });
      continue;
    }
    const c = centres.get(b.id)!;
    const x = c.x - b.w / 2;
    const y = c.y - b.h / 2;
    out.set(b.id, { x: Number.isFinite(x) ? x : 0, y: Number.isFinite(y) ? y : 0 });
  }
  return out;
}

/** `placeSteps` run to the end at once. */
const placeBoxes = (boxes: readonly Box[], arrows: readonly Arrow[], options: PlaceOptions): Map<string, Pt> =>
  runSteps(placeSteps(boxes, arrows, options));

// Layers for the force simulation: 0 without incoming arrows, else one more than the highest box it has arrows from.
// A box met again while its own layer is being found (a cycle) is passed over.
function forceLayers(boxes: readonly Box[], links: readonly Arrow[]): Map<string, number> {
  const from = new Map<string, string[]>();
  for (const a of links) {
    const list = from.get(a.to);
    if (list) list.push(a.from);
    else from.set(a.to, [a.from]);
  }
  const layer = new Map<string, number>();
  const busy = new Set<string>();
  for (const b of boxes) {
    if (layer.has(b.id)) continue;
    // Depth-first without the call stack: a long chain must not overflow it.
    const stack: { id: string; i: number; best: number }[] = [{ id: b.id, i: 0, best: -1 }];
    busy.add(b.id);
    while (stack.length) {
      const top = stack[stack.length - 1]!;
      const sources = from.get(top.id) ?? [];
      if (top.i < sources.length) {
        const s = sources[top.i++]!;
        const known = layer.get(s);
        if (known !== undefined) top.best = Math.max(top.best, known);
        else if (!busy.has(s)) {
          busy.add(s);
          stack.push({ id: s, i: 0, best: -1 });
        }
        continue;
      }
      stack.pop();
      busy.delete(top.id);
      const value = top.best + 1;
      layer.set(top.id, value);
      const parent = stack[stack.length - 1];
      if (parent) parent.best = Math.max(parent.best, value);
    }
  }
  return layer;
}

interface SimNode extends SimulationNodeDatum {
  id: string;
  w: number;
  h: number;
  layer: number;
  cluster?: string;
}

function* forceLayout(
  boxes: readonly Box[],
  links: readonly Arrow[],
  centres: Map<string, Pt>,
  fixed: ReadonlyMap<string, Pt>,
  options: PlaceOptions,
): Generator<number, void> {
  const { spacing } = options;
  const layers = forceLayers(boxes, links);
  let diagonal = 0;
  let tallest = 0;
  for (const b of boxes) {
    diagonal = Math.max(diagonal, Math.hypot(b.w, b.h));
    tallest = Math.max(tallest, b.h);
  }
  const D = diagonal + spacing;
  const G = tallest + spacing;
  let highest = 0;
  for (const v of layers.values()) highest = Math.max(highest, v);
  const nodes: SimNode[] = boxes.map((b) => {
    const c = centres.get(b.id)!;
    const node: SimNode = { id: b.id, w: b.w, h: b.h, x: c.x, y: c.y, layer: layers.get(b.id) ?? 0 };
    if (fixed.has(b.id)) {
      node.fx = c.x;
      node.fy = c.y;
    }
    const cluster = options.clusters?.get(b.id);
    if (cluster !== undefined) node.cluster = cluster;
    return node;
  });
  const simulation = forceSimulation<SimNode>(nodes).stop();
  simulation
    .randomSource(lcg())
    .velocityDecay(0.4)
    .alpha(1)
    .alphaDecay(1 - Math.pow(0.001, 1 / TICKS))
    .force(
      'link',
      forceLink<SimNode, { source: string; target: string }>(links.map((a) => ({ source: a.from, target: a.to })))
        .id((d) => d.id)
        .distance(D)
        .strength(0.35),
    )
    .force(
      'manyBody',
      forceManyBody<SimNode>()
        .strength((d) => -(d.w * d.h * 0.5))
        .distanceMax(2.5 * D),
    )
    .force('collide', forceCollide<SimNode>((d) => (Math.hypot(d.w, d.h) + spacing) / 2).iterations(4))
    .force('x', forceX<SimNode>(0).strength(0.035))
    .force('y', forceY<SimNode>(0).strength(0.035))
    .force('layer', forceY<SimNode>((d) => (d.layer - highest / 2) * G * 2.4).strength(0.28));
  const members = new Map<string, SimNode[]>();
  for (const node of nodes) if (node.cluster !== undefined) members.set(node.cluster, [...(members.get(node.cluster) ?? []), node]);
  const clusters = [...members.values()].filter((list) => list.length >= 2);
  if (clusters.length) {
    const pull = (a: number) => {
      for (const list of clusters) {
        let cx = 0;
        let cy = 0;
        for (const node of list) {
          cx += node.x!;
          cy += node.y!;
        }
        cx /= list.length;
        cy /= list.length;
        for (const node of list) {
          node.vx! += (cx - node.x!) * a;
          node.vy! += (cy - node.y!) * a;
        }
      }
    };
    simulation.force('cluster', pull);
  }
  for (let done = 1; done <= TICKS; done++) {
    simulation.tick();
    if (done < TICKS) yield done / TICKS;
  }
  for (const node of nodes) centres.set(node.id, { x: node.x!, y: node.y! });
}

/** Boxes sized from their labels, in the document's order. */
export const boxesOf = (doc: SketchDoc, characterWidth: number): Box[] => runSteps(boxesOfSteps(doc, characterWidth));

export function* boxesOfSteps(doc: SketchDoc, characterWidth: number): Steps<Box[]> {
  const out: Box[] = [];
  for (const n of doc.nodes) {
    out.push({ id: n.id, ...boxSize(n.label, characterWidth) });
    if (out.length % STEP_EVERY === 0) yield out.length / doc.nodes.length;
  }
  return out;
}

/** The layout result from corners: boxes in id order, arrows between placed boxes, and the bounds. */
export const layoutFrom = (boxes: readonly Box[], arrows: readonly Arrow[], corners: ReadonlyMap<string, Pt>): Layout =>
  runSteps(layoutFromSteps(boxes, arrows, corners));

export function* layoutFromSteps(boxes: readonly Box[], arrows: readonly Arrow[], corners: ReadonlyMap<string, Pt>): Steps<Layout> {
  // Shares: the boxes to 0.3, the arrows kept to 0.6, their ends to 1.
  const nodes: LaidBox[] = [];
  const at = new Map<string, LaidBox>();
  let done = 0;
  for (const b of [...boxes].sort((a, c) => byId(a.id, c.id))) {
    const c = corners.get(b.id);
    if (c) {
      const n = { id: b.id, w: b.w, h: b.h, x: c.x, y: c.y };
      nodes.push(n);
      at.set(n.id, n);
    }
    if (++done % STEP_EVERY === 0) yield (0.3 * done) / boxes.length;
  }
  const kept = yield* within(normalizeArrowsSteps(arrows, new Set(at.keys())), 0.3, 0.6);
  const edges: Layout['edges'] = [];
  for (const a of kept) {
    edges.push({ ...a, points: arrowEnds(at.get(a.from)!, at.get(a.to)!) });
    if (edges.length % STEP_EVERY === 0) yield 0.6 + (0.4 * edges.length) / kept.length;
  }
  const bounds = boundsOf(nodes) ?? { x: 0, y: 0, w: 0, h: 0 };
  return { nodes, edges, bounds };
}

/** `layoutSketch` as steps: each yield is the share done, the return the layout. */
export function* layoutSketchSteps(doc: SketchDoc, placed: ReadonlyMap<string, Pt>, characterWidth: number): Steps<Layout> {
  const boxes = boxesOf(doc, characterWidth);
  const size = new Map(boxes.map((b) => [b.id, b]));
  const fixed = new Map<string, Pt>();
  for (const b of boxes) {
    const p = own(doc.positions, b.id) ?? placed.get(b.id);
    if (p) fixed.set(b.id, { x: p.x, y: p.y });
  }
  const centre = (id: string) => {
    const f = fixed.get(id)!;
    const b = size.get(id)!;
    return { x: f.x + b.w / 2, y: f.y + b.h / 2 };
  };
  const neighbours = new Map<string, string[]>();
  const link = (a: string, b: string) => {
    const list = neighbours.get(a);
    if (list) list.push(b);
    else neighbours.set(a, [b]);
  };
  for (const e of doc.edges) {
    link(e.from, e.to);
    link(e.to, e.from);
  }
  const groupMembers = new Map<string, string[]>();
  for (const n of doc.nodes) if (n.group !== undefined) groupMembers.set(n.group, [...(groupMembers.get(n.group) ?? []), n.id]);
  const seeds = new Map<string, Pt>();
  let k = 0;
  for (const n of doc.nodes) {
    if (fixed.has(n.id)) continue;
    let candidates = (neighbours.get(n.id) ?? []).filter((id) => fixed.has(id));
    if (!candidates.length && n.group !== undefined) candidates = (groupMembers.get(n.group) ?? []).filter((id) => fixed.has(id));
    if (candidates.length) {
      let cx = 0;
      let cy = 0;
      for (const id of candidates) {
        const c = centre(id);
        cx += c.x;
        cy += c.y;
      }
      const a = Math.PI / 2 + k * GOLDEN;
      const b = size.get(n.id)!;
      seeds.set(n.id, {
        x: cx / candidates.length + SEED_DISTANCE * Math.cos(a) - b.w / 2,
        y: cy / candidates.length + SEED_DISTANCE * Math.sin(a) - b.h / 2,
      });
    }
    k++;
  }
  const clusters = new Map<string, string>();
  for (const n of doc.nodes) if (n.group !== undefined) clusters.set(n.id, n.group);
  const corners = yield* placeSteps(boxes, doc.edges, { spacing: SPACING, fixed, seeds, clusters });
  keepRegionsApart(boxes, corners, new Set(fixed.keys()), clusters, SPACING / 2);
  for (const [id, c] of corners) if (!fixed.has(id)) corners.set(id, { x: round(c.x), y: round(c.y) });
  return layoutFrom(boxes, doc.edges, corners);
}

interface Span {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}
const crosses = (a: Span, b: Span, gap: number) => a.x0 < b.x1 + gap && b.x0 < a.x1 + gap && a.y0 < b.y1 + gap && b.y0 < a.y1 + gap;
const shifted = (a: Span, dx: number, dy: number): Span => ({ x0: a.x0 + dx, y0: a.y0 + dy, x1: a.x1 + dx, y1: a.y1 + dy });
/** Push-outs tried when a span meets an obstacle, the shortest first; on a tie right, down, left, up. */
function pushOut(a: Span, o: Span, gap: number): [number, number] {
  const ways: [number, number][] = [
    [o.x1 + gap - a.x0, 0],
    [0, o.y1 + gap - a.y0],
    [o.x0 - gap - a.x1, 0],
    [0, o.y0 - gap - a.y1],
  ];
  let best = ways[0]!;
  for (const w of ways) if (Math.abs(w[0]) + Math.abs(w[1]) < Math.abs(best[0]) + Math.abs(best[1])) best = w;
  return best;
}
/** Where `a` may go among the obstacles: moved the least a few tries find, else below them all. */
function clearOf(a: Span, obstacles: readonly Span[], gap: number): [number, number] {
  let dx = 0;
  let dy = 0;
  for (let tries = 0; tries < 64; tries++) {
    const at = shifted(a, dx, dy);
    const hit = obstacles.find((o) => crosses(at, o, gap));
    if (!hit) return [dx, dy];
    const [px, py] = pushOut(at, hit, gap);
    dx += px;
    dy += py;
  }
  let bottom = -Infinity;
  for (const o of obstacles) bottom = Math.max(bottom, o.y1);
  return [0, bottom + gap - a.y0];
}

/**
 * Moves whole groups, then loose boxes, that the simulation left overlapping a group's region, so that no two regions
 * share ground and no loose box sits inside a group it is not in. Pinned boxes never move: a group with one is where
 * the person put it. Regions are the rectangles the drawing gives groups.
 */
function keepRegionsApart(
  boxes: readonly Box[],
  corners: Map<string, Pt>,
  pinned: ReadonlySet<string>,
  groupOf: ReadonlyMap<string, string>,
  gap: number,
): void {
  if (!groupOf.size) return;
  const size = new Map(boxes.map((b) => [b.id, b]));
  const members = new Map<string, string[]>();
  for (const b of boxes) {
    const g = groupOf.get(b.id);
    if (g !== undefined && corners.has(b.id)) members.set(g, [...(members.get(g) ?? []), b.id]);
  }
  const boxSpan = (id: string): Span => {
    const c = corners.get(id)!;
    const b = size.get(id)!;
    return { x0: c.x, y0: c.y, x1: c.x + b.w, y1: c.y + b.h };
  };
  const regionOf = (ids: readonly string[]): Span => {
    const s = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
    for (const id of ids) {
      const b = boxSpan(id);
      s.x0 = Math.min(s.x0, b.x0);
      s.y0 = Math.min(s.y0, b.y0);
      s.x1 = Math.max(s.x1, b.x1);
      s.y1 = Math.max(s.y1, b.y1);
    }
    return { x0: s.x0 - REGION_INSET, y0: s.y0 - REGION_INSET - REGION_BAND, x1: s.x1 + REGION_INSET, y1: s.y1 + REGION_INSET };
  };
  const move = (ids: readonly string[], dx: number, dy: number) => {
    for (const id of ids) {
      const c = corners.get(id)!;
      corners.set(id, { x: c.x + dx, y: c.y + dy });
    }
  };
  const names = [...members.keys()].sort(byId);
  const pinnedIn = (g: string) => members.get(g)!.filter((id) => pinned.has(id));
  const allPinned = (g: string) => pinnedIn(g).length === members.get(g)!.length;
  const regions: Span[] = names.filter(allPinned).map((g) => regionOf(members.get(g)!));
  const pinnedLoose = boxes.filter((b) => !groupOf.has(b.id) && pinned.has(b.id) && corners.has(b.id)).map((b) => boxSpan(b.id));
  // A group with some boxes placed keeps them: its new boxes go where the whole region meets no other, tried where
  // they settled, then below, right of, above and left of the placed ones.
  for (const g of names) {
    const fixedIds = pinnedIn(g);
    if (!fixedIds.length || allPinned(g)) continue;
    const ids = members.get(g)!;
    const free = ids.filter((id) => !pinned.has(id));
    const held = regionOf(fixedIds);
    const block = regionOf(free);
    const room = 2 * gap;
    const tries: [number, number][] = [
      [0, 0],
      [held.x0 - block.x0, held.y1 + room - block.y0],
      [held.x1 + room - block.x0, held.y0 - block.y0],
      [held.x0 - block.x0, held.y0 - room - block.y1],
      [held.x0 - room - block.x1, held.y0 - block.y0],
    ];
    const others = [...regions, ...pinnedLoose];
    const fits = tries.find(([dx, dy]) => {
      move(free, dx, dy);
      const whole = regionOf(ids);
      move(free, -dx, -dy);
      return !others.some((o) => crosses(whole, o, 0));
    });
    if (fits) move(free, fits[0], fits[1]);
    regions.push(regionOf(ids));
  }
  for (const g of names) {
    if (pinnedIn(g).length) continue;
    const ids = members.get(g)!;
    const region = regionOf(ids);
    const [dx, dy] = clearOf(region, [...regions, ...pinnedLoose], gap);
    move(ids, dx, dy);
    regions.push(shifted(region, dx, dy));
  }
  // Loose boxes the simulation settled inside a region step out of it, onto no other box.
  for (const b of boxes) {
    if (groupOf.has(b.id) || pinned.has(b.id) || !corners.has(b.id)) continue;
    const own = boxSpan(b.id);
    if (!regions.some((r) => crosses(own, r, 0))) continue;
    const others = boxes.filter((o) => o.id !== b.id && !groupOf.has(o.id) && corners.has(o.id)).map((o) => boxSpan(o.id));
    const [dx, dy] = clearOf(own, [...regions, ...others], gap);
    move([b.id], dx, dy);
  }
}

/**
 * The picture's layout: boxes keep their place in the file, else the one they have on screen (`placed`); the rest are
 * seeded beside their placed neighbours and settled by the force simulation with every placed box pinned.
 */
export function layoutSketch(doc: SketchDoc, placed: ReadonlyMap<string, Pt> = new Map(), characterWidth = SKETCH_THEME.characterWidth): Layout {
  return runSteps(layoutSketchSteps(doc, placed, characterWidth));
}

/** Boxes from which a picture is laid out and built away from the window's turn rather than at once. */
export const SLICED_FROM = 200;

/**
 * `layoutSketch` in slices of about 30 ms (a tick of the simulation at least): between slices it reports the share
 * done; an aborted signal drops it. The result is the same as `layoutSketch`'s.
 */
export const layoutSketchInSlices = (
  doc: SketchDoc,
  placed: ReadonlyMap<string, Pt>,
  characterWidth: number,
  progress: (done: number) => void,
  signal?: AbortSignal,
): Promise<Layout> => runInSlices(layoutSketchSteps(doc, placed, characterWidth), signal ? { progress, signal } : { progress });

// ---- Arranging ----

/** A layered layout of the sketch: the rounded corner of every box, kept boxes where they are. */
export function arrangeSketch(doc: SketchDoc, options: ArrangeOptions, characterWidth = SKETCH_THEME.characterWidth): Map<string, Point> {
  const boxes = boxesOf(doc, characterWidth);
  const spacing = options.spacing ?? SPACING;
  const keep = new Set(options.keep ?? []);
  const fixed = new Map<string, Pt>();
  for (const id of keep) {
    const p = own(doc.positions, id);
    if (p) fixed.set(id, { x: p.x, y: p.y });
  }
  let at: Pt | null = null;
  for (const n of doc.nodes) {
    const p = own(doc.positions, n.id);
    if (!p || keep.has(n.id)) continue;
    at = at ? { x: Math.min(at.x, p.x), y: Math.min(at.y, p.y) } : { x: p.x, y: p.y };
  }
  const labels = new Map<string, string>();
  for (const e of doc.edges) if (e.label) labels.set(`${e.from}\n${e.to}`, e.label);
  const labelRoom = (from: string, to: string) => {
    const label = labels.get(`${from}\n${to}`);
    if (!label) return 0;
    return options.flow === 'left-to-right'
      ? Math.ceil(label.length * ARROW_FONT * characterWidth) + 2 * LABEL_PAD + ARROW_FONT
      : ARROW_FONT + 2 * LABEL_PAD + ARROW_FONT;
  };
  const clusters = new Map<string, string>();
  for (const n of doc.nodes) if (n.group !== undefined) clusters.set(n.id, n.group);
  const corners = placeBoxes(boxes, doc.edges, {
    spacing,
    fixed,
    clusters,
    arrange: { flow: options.flow, labelRoom, regionRoom: { inset: REGION_INSET, band: REGION_BAND }, at },
  });
  const out = new Map<string, Point>();
  for (const [id, c] of corners) out.set(id, { x: round(c.x), y: round(c.y) });
  return out;
}
