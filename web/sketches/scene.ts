/// The sketch's look and its scene: the theme and palette, the box size rule, arrow end points, and the scene the
/// canvas draws and the editor hit-tests, built from a document and a layout.
import type { Color, SketchDoc } from './format';
import type { Layout } from './layout';
import { runSteps, STEP_EVERY, type Steps } from '../base/steps';

interface Swatch {
  ink: string;
  tint: string;
}

export interface SketchTheme {
  background: string;
  border: string;
  label: string;
  selection: string;
  hover: string;
  outgoing: string;
  incoming: string;
  arrow: string;
  fontFamily: string;
  characterWidth: number;
  dataFamily: string;
  dataCharacterWidth: number;
  corner: number;
  regionCorner: number;
  box: string;
  region: string;
  regionEdge: string;
  quiet: string;
  quietAlpha: number;
  focusOn: 'edge';
  focusWidth: number;
  halo: { width: number; color: string };
  lift: string;
  colors: Record<Color, Swatch>;
}

export const SKETCH_THEME: SketchTheme = {
  background: '#0a1929',
  border: '#1f4068',
  label: '#a9c4dc',
  selection: '#1f7fcc',
  hover: '#2c5688',
  outgoing: '#6bb6ff',
  incoming: '#4e9b6b',
  arrow: '#6e9bc7',
  fontFamily: '"Space Grotesk", -apple-system, BlinkMacSystemFont, sans-serif',
  characterWidth: 0.52,
  dataFamily: '"JetBrains Mono", Menlo, monospace',
  dataCharacterWidth: 0.6,
  corner: 5,
  regionCorner: 5,
  box: '#0f2438',
  region: '#1f4068',
  regionEdge: '#2c5688',
  quiet: '#8aa9c8',
  quietAlpha: 1,
  focusOn: 'edge',
  focusWidth: 1,
  halo: { width: 3, color: 'rgba(31, 127, 204, 0.14)' },
  lift: '#132c46',
  colors: {
    red: { ink: '#e07474', tint: '#3d3645' },
    orange: { ink: '#e5a13c', tint: '#3e4039' },
    yellow: { ink: '#d9c55a', tint: '#3b473f' },
    green: { ink: '#7ab891', tint: '#27454c' },
    teal: { ink: '#4fb3b0', tint: '#1d4352' },
    blue: { ink: '#6bb6ff', tint: '#234464' },
    purple: { ink: '#a88be0', tint: '#313b5d' },
    pink: { ink: '#e07db4', tint: '#3d3853' },
  },
};

export const LABEL_FONT = 13;
export const PAD = 14;
const BOX_H = 34;
export const REGION_INSET = 22;
export const REGION_BAND = 34;

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

/** The smallest rectangle holding every one of the boxes; null for none. */
export function boundsOf(boxes: Iterable<Rect>): Rect | null {
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const b of boxes) {
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w);
    y1 = Math.max(y1, b.y + b.h);
  }
  return x0 === Infinity ? null : { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
}
export interface Pt {
  x: number;
  y: number;
}

/** A box's size from its label: characters are estimated, never measured. */
export function boxSize(label: string, characterWidth: number): { w: number; h: number } {
  return { w: Math.ceil(label.length * LABEL_FONT * characterWidth) + 2 * PAD, h: BOX_H };
}

// Where the segment from the box's centre towards `other` leaves the box.
function leave(box: Rect, other: Pt): Pt {
  const c = { x: box.x + box.w / 2, y: box.y + box.h / 2 };
  const d = { x: other.x - c.x, y: other.y - c.y };
  let t = 1;
  if (d.x > 0) t = Math.min(t, (box.x + box.w - c.x) / d.x);
  if (d.x < 0) t = Math.min(t, (box.x - c.x) / d.x);
  if (d.y > 0) t = Math.min(t, (box.y + box.h - c.y) / d.y);
  if (d.y < 0) t = Math.min(t, (box.y - c.y) / d.y);
  if (!Number.isFinite(t)) t = 0;
  t = Math.min(1, Math.max(0, t));
  return { x: c.x + t * d.x, y: c.y + t * d.y };
}

/** An arrow's two end points: where the line between the centres leaves each box. */
export function arrowEnds(a: Rect, b: Rect): [Pt, Pt] {
  const ca = { x: a.x + a.w / 2, y: a.y + a.h / 2 };
  const cb = { x: b.x + b.w / 2, y: b.y + b.h / 2 };
  return [leave(a, cb), leave(b, ca)];
}

export interface SceneBox extends Rect {
  id: string;
  label: string;
  fill: string;
  stroke?: string;
}
export interface SceneArrow {
  id: string;
  from: string;
  to: string;
  points: [Pt, Pt];
  parallel: boolean;
  label?: string;
  stroke?: string;
  line?: 'dashed' | 'dotted';
  heads?: 'both' | 'none';
}
export interface SceneRegion extends Rect {
  id: string;
  label: string;
  band: number;
  members: string[];
  fill?: string;
  stroke?: string;
}
export interface SketchScene {
  nodes: SceneBox[];
  byId: Map<string, SceneBox>;
  edges: SceneArrow[];
  regions: SceneRegion[];
  bounds: Rect | null;
}

const union = (a: Rect, b: Rect): Rect => {
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, w: Math.max(a.x + a.w, b.x + b.w) - x, h: Math.max(a.y + a.h, b.y + b.h) - y };
};

/** The scene of a document over a layout, in the layout's order. */
export const buildScene = (doc: SketchDoc, layout: Layout, theme: SketchTheme = SKETCH_THEME): SketchScene =>
  runSteps(buildSceneSteps(doc, layout, theme));

/** `buildScene` as steps, for large pictures built in slices. */
export function* buildSceneSteps(doc: SketchDoc, layout: Layout, theme: SketchTheme = SKETCH_THEME): Steps<SketchScene> {
  // Each box and each arrow is met three times.
  const total = 3 * (doc.nodes.length + doc.edges.length) || 1;
  let done = 0;
  const docNodes = new Map<string, SketchDoc['nodes'][number]>();
  for (const n of doc.nodes) {
    docNodes.set(n.id, n);
    if (++done % STEP_EVERY === 0) yield done / total;
  }
  const nodes: SceneBox[] = [];
  const byId = new Map<string, SceneBox>();
  for (const l of layout.nodes) {
    if (++done % STEP_EVERY === 0) yield done / total;
    const n = docNodes.get(l.id);
    if (!n) continue;
    const swatch = n.color ? theme.colors[n.color] : undefined;
    const box: SceneBox = { id: l.id, x: l.x, y: l.y, w: l.w, h: l.h, label: n.label, fill: swatch?.tint ?? theme.box };
    if (swatch) box.stroke = swatch.ink;
    nodes.push(box);
    byId.set(box.id, box);
  }
  const docEdges = new Map<string, SketchDoc['edges'][number]>();
  for (const e of doc.edges) {
    docEdges.set(`${e.from}>${e.to}`, e);
    if (++done % STEP_EVERY === 0) yield done / total;
  }
  const laid = new Set<string>();
  for (const e of layout.edges) {
    laid.add(`${e.from}>${e.to}`);
    if (++done % STEP_EVERY === 0) yield done / total;
  }
  const edges: SceneArrow[] = [];
  for (const l of layout.edges) {
    const id = `${l.from}>${l.to}`;
    const e = docEdges.get(id);
    const arrow: SceneArrow = { id, from: l.from, to: l.to, points: l.points, parallel: laid.has(`${l.to}>${l.from}`) };
    if (e?.label !== undefined) arrow.label = e.label;
    if (e?.color) arrow.stroke = theme.colors[e.color].ink;
    if (e?.line === 'dashed' || e?.line === 'dotted') arrow.line = e.line;
    if (e?.heads === 'both' || e?.heads === 'none') arrow.heads = e.heads;
    edges.push(arrow);
    if (++done % STEP_EVERY === 0) yield done / total;
  }
  const regions: SceneRegion[] = [];
  const byGroup = new Map<string, SceneBox[]>();
  for (const b of nodes) {
    if (++done % STEP_EVERY === 0) yield done / total;
    const group = docNodes.get(b.id)?.group;
    if (group === undefined) continue;
    const list = byGroup.get(group);
    if (list) list.push(b);
    else byGroup.set(group, [b]);
  }
  for (const g of doc.groups) {
    const members = byGroup.get(g.id);
    if (!members) continue;
    const r = boundsOf(members)!;
    const region: SceneRegion = {
      id: `group:${g.id}`,
      label: g.label,
      x: r.x - REGION_INSET,
      y: r.y - REGION_INSET - REGION_BAND,
      w: r.w + 2 * REGION_INSET,
      h: r.h + 2 * REGION_INSET + REGION_BAND,
      band: REGION_BAND,
      members: members.map((b) => b.id),
    };
    if (g.color) {
      region.fill = theme.colors[g.color].tint;
      region.stroke = theme.colors[g.color].ink;
    }
    regions.push(region);
  }
  let bounds: Rect | null = layout.nodes.length ? { ...layout.bounds } : null;
  if (bounds) for (const r of regions) bounds = union(bounds, r);
  return { nodes, byId, edges, regions, bounds };
}

/** What a scene id names: the whole sketch, a group's region, an arrow or a box. */
export type SceneTarget = { kind: 'diagram'; id: '' } | { kind: 'group'; id: string } | { kind: 'edge'; id: string } | { kind: 'node'; id: string };

export const DIAGRAM_ID = 'diagram:';
export const GROUP_PREFIX = 'group:';

/** A scene id read back into what it names; box ids are content names, so the forms cannot collide. */
export function targetOf(sceneId: string): SceneTarget {
  if (sceneId === DIAGRAM_ID) return { kind: 'diagram', id: '' };
  if (sceneId.startsWith(GROUP_PREFIX)) return { kind: 'group', id: sceneId.slice(GROUP_PREFIX.length) };
  if (sceneId.includes('>')) return { kind: 'edge', id: sceneId };
  return { kind: 'node', id: sceneId };
}

/** The scene id of a target. */
export const sceneIdOf = (t: SceneTarget): string => (t.kind === 'diagram' ? DIAGRAM_ID : t.kind === 'group' ? GROUP_PREFIX + t.id : t.id);

/** True when the id is the whole sketch, a box, a region or an arrow of the scene. */
export function sceneHas(scene: SketchScene, sceneId: string): boolean {
  if (sceneId === DIAGRAM_ID) return true;
  return scene.byId.has(sceneId) || scene.regions.some((r) => r.id === sceneId) || scene.edges.some((e) => e.id === sceneId);
}
