/// Drawing a sketch scene on a 2D canvas at a camera: regions, arrows, boxes, labels, focus dimming and rings, plus
/// what the editor draws over it (rings around several rectangles, connect handles, the connect preview). Text is
/// never measured; same-coloured boxes, outlines and arrows go out in runs that set their colour once; text under
/// 5 px is skipped, and a box too small to show its corners is a plain rectangle.
import type { Pt, Rect, SceneArrow, SceneBox, SketchScene, SketchTheme } from '../scene';
import { LABEL_FONT, PAD } from '../scene';
import { arrowLine, fitLabel, screenRect, toScreen, type ArrowLine, type Camera, type Size } from './geometry';
import { handleCentre } from './hits';
import { runSteps, STEP_EVERY, type Steps } from '../../base/steps';

export interface DrawOptions {
  theme: SketchTheme;
  dpr: number;
  /** A scene id, given only when exactly one thing is selected. */
  selectedId: string | null;
  hoveredId: string | null;
  /** Kept between frames by the caller: lets a pan reuse the bottom layers. */
  layer?: BaseLayer;
}

/** Something to draw the bottom layers on: a canvas of its own, off screen. */
export interface LayerCanvas {
  width: number;
  height: number;
  getContext(kind: '2d'): CanvasRenderingContext2D | null;
}

/**
 * The bottom layers (background, regions, arrows out of focus) of the last pan, kept in a canvas of their own with a
 * margin around the view. They change only with the scene, the focus, the scale or the view's size, so while a drag
 * moves the view by whole device pixels they are copied instead of drawn again: the same pixels, shifted.
 */
interface BaseLayer {
  readonly make: (width: number, height: number) => LayerCanvas;
  canvas: LayerCanvas | null;
  /** What the kept pixels were drawn for; the camera is the view's at the time, without the margin. */
  key: LayerKey | null;
  camera: Camera | null;
  /** The last frame drawn: a second frame at its scale that moved by whole device pixels starts a pan. */
  last: { key: LayerKey; camera: Camera } | null;
}

export interface LayerKey {
  scene: SketchScene;
  theme: SketchTheme;
  dpr: number;
  width: number;
  height: number;
  scale: number;
  selectedId: string | null;
  hoveredId: string | null;
}

/** Margin around the view kept in the layer, in device pixels. */
export const LAYER_MARGIN = 256;

export const defaultCanvas = (width: number, height: number): LayerCanvas => Object.assign(document.createElement('canvas'), { width, height });

export function createBaseLayer(make: (width: number, height: number) => LayerCanvas = defaultCanvas): BaseLayer {
  return { make, canvas: null, key: null, camera: null, last: null };
}

export const sameKey = (a: LayerKey | null, b: LayerKey) =>
  !!a &&
  a.scene === b.scene &&
  a.theme === b.theme &&
  a.dpr === b.dpr &&
  a.width === b.width &&
  a.height === b.height &&
  a.scale === b.scale &&
  a.selectedId === b.selectedId &&
  a.hoveredId === b.hoveredId;

/** What a frame of the scene at the camera is drawn for. */
export const layerKeyOf = (scene: SketchScene, c: Camera, size: Size, o: DrawOptions): LayerKey => ({
  scene,
  theme: o.theme,
  dpr: o.dpr,
  width: size.width,
  height: size.height,
  scale: c.scale,
  selectedId: o.selectedId,
  hoveredId: o.hoveredId,
});

/** The move from `from` to `to` in whole device pixels, or null when it is not whole. */
function wholeMove(from: Camera, to: Camera, dpr: number): { dx: number; dy: number } | null {
  const dx = (to.x - from.x) * dpr;
  const dy = (to.y - from.y) * dpr;
  const rx = Math.round(dx);
  const ry = Math.round(dy);
  return Math.abs(dx - rx) < 1e-6 && Math.abs(dy - ry) < 1e-6 ? { dx: rx, dy: ry } : null;
}

/** Things drawn out of focus fade to this. */
const UNLIT = 0.42;
/** No text is drawn below this font size (px). */
const MIN_TEXT = 5;
const ARROW_FONT = 11;
const LABEL_ROOM = 16;
const HEAD_LEN = 11;
const HEAD_HALF = 4.5;
const HEAD_MIN_SPAN = 14;
const OUTLINE_MIN = 4;
/** A box narrower or lower than this on screen (px) is filled as a plain rectangle. */
const TINY_BOX = 2;
const HANDLE_RADIUS = 5;
const DASHES = { solid: [] as number[], dashed: [4, 3], dotted: [1, 2] };

interface Focus {
  rect: Rect | null;
  radius: number;
  ids: Set<string>;
  arrow: string | null;
  kind: 'box' | 'region' | 'arrow';
}

/** What an id focuses: a region's members, an arrow's two ends, a box itself; null for anything else. */
function focusOf(scene: SketchScene, id: string | null, theme: SketchTheme): Focus | null {
  if (id === null) return null;
  const box = scene.byId.get(id);
  if (box) return { rect: box, radius: theme.corner, ids: new Set([id]), arrow: null, kind: 'box' };
  const region = scene.regions.find((r) => r.id === id);
  if (region) return { rect: region, radius: theme.regionCorner, ids: new Set(region.members), arrow: null, kind: 'region' };
  const arrow = scene.edges.find((e) => e.id === id);
  if (arrow) return { rect: null, radius: 0, ids: new Set([arrow.from, arrow.to]), arrow: arrow.id, kind: 'arrow' };
  return null;
}

const inFocus = (f: Focus | null, a: SceneArrow) => !!f && (a.id === f.arrow || (f.kind !== 'arrow' && (f.ids.has(a.from) || f.ids.has(a.to))));

/** The boxes drawn lit: null (all) without a focus; an arrow's two ends; else the focused boxes and their neighbours. */
function litBoxes(scene: SketchScene, f: Focus | null): Set<string> | null {
  if (!f) return null;
  const lit = new Set(f.ids);
  if (f.kind === 'arrow') return lit;
  for (const e of scene.edges) {
    if (f.ids.has(e.from)) lit.add(e.to);
    if (f.ids.has(e.to)) lit.add(e.from);
  }
  return lit;
}

function roundRect(ctx: CanvasRenderingContext2D, r: Rect, radius: number): void {
  ctx.roundRect(r.x, r.y, r.w, r.h, Math.max(0, Math.min(radius, r.w / 2, r.h / 2)));
}

/** A filled head with its tip at `tip`, pointing along (ux, uy). */
function head(ctx: CanvasRenderingContext2D, tip: Pt, ux: number, uy: number): void {
  const bx = tip.x - ux * HEAD_LEN;
  const by = tip.y - uy * HEAD_LEN;
  ctx.moveTo(tip.x, tip.y);
  ctx.lineTo(bx - uy * HEAD_HALF, by + ux * HEAD_HALF);
  ctx.lineTo(bx + uy * HEAD_HALF, by - ux * HEAD_HALF);
  ctx.closePath();
}

interface Drawn {
  arrow: SceneArrow;
  line: ArrowLine;
}

/** True when a screen rectangle grown by `margin` misses the view: nothing of it would show. */
const outside = (r: Rect, size: Size, margin: number) =>
  r.x > size.width + margin || r.y > size.height + margin || r.x + r.w < -margin || r.y + r.h < -margin;

/** True when an arrow, its heads included, misses the view. */
function lineOutside(l: ArrowLine, size: Size): boolean {
  const x = Math.min(l.a.x, l.b.x);
  const y = Math.min(l.a.y, l.b.y);
  return outside({ x, y, w: Math.abs(l.b.x - l.a.x), h: Math.abs(l.b.y - l.a.y) }, size, HEAD_LEN + 3);
}

// A run of one colour sets its style once. Each shape is its own path inside the run: WebKit's rasteriser fills and
// strokes one large path spanning the view several times slower than the same shapes one by one (600 arrows: 18 ms
// against 7 ms; 500 boxes: 11 ms against 3 ms), and the look is the same.

/** Shapes handled so far against a rough total, so that drawing steps yield every `STEP_EVERY` of them. */
interface Tally {
  n: number;
  total: number;
}
const tallyOf = (scene: SketchScene): Tally => ({ n: 0, total: 3 * (scene.nodes.length + scene.edges.length) + scene.regions.length + 1 });
const share = (t: Tally) => Math.min(t.n / t.total, 1);

/** One colour's arrows: per line style (solid, dashed, dotted) their lines, then, without dashes, all their heads. */
function* strokeArrows(ctx: CanvasRenderingContext2D, batch: readonly Drawn[], colour: string, width: number, t: Tally): Steps<void> {
  if (!batch.length) return;
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.lineWidth = width;
  for (const style of ['solid', 'dashed', 'dotted'] as const) {
    const of = batch.filter((d) => (d.arrow.line ?? 'solid') === style);
    if (!of.length) continue;
    ctx.setLineDash(DASHES[style].map((v) => v * width));
    for (const { line } of of) {
      ctx.beginPath();
      ctx.moveTo(line.a.x, line.a.y);
      ctx.lineTo(line.b.x, line.b.y);
      ctx.stroke();
      if (++t.n % STEP_EVERY === 0) yield share(t);
    }
  }
  ctx.setLineDash([]);
  for (const { arrow, line } of batch) {
    if (arrow.heads === 'none' || line.span < HEAD_MIN_SPAN) continue;
    ctx.beginPath();
    head(ctx, line.b, line.ux, line.uy);
    if (arrow.heads === 'both') head(ctx, line.a, -line.ux, -line.uy);
    ctx.fill();
    if (++t.n % STEP_EVERY === 0) yield share(t);
  }
}

/** Arrows in runs of one colour. */
function* strokeRuns(
  ctx: CanvasRenderingContext2D,
  list: readonly Drawn[],
  colourOf: (a: SceneArrow) => string,
  width: number,
  t: Tally,
): Steps<void> {
  let run: Drawn[] = [];
  let colour = '';
  for (const d of list) {
    const c = colourOf(d.arrow);
    if (c !== colour && run.length) {
      yield* strokeArrows(ctx, run, colour, width, t);
      run = [];
    }
    colour = c;
    run.push(d);
  }
  yield* strokeArrows(ctx, run, colour, width, t);
}

/** Boxes in runs of one colour, filled or outlined; `colourOf` null skips a box. */
function* boxRuns(
  ctx: CanvasRenderingContext2D,
  boxes: readonly SceneBox[],
  c: Camera,
  size: Size,
  radius: number,
  colourOf: (b: SceneBox) => string | null,
  fill: boolean,
  t: Tally,
): Steps<void> {
  let colour: string | null = null;
  for (const b of boxes) {
    if (++t.n % STEP_EVERY === 0) yield share(t);
    const col = colourOf(b);
    if (col === null) continue;
    const r = screenRect(c, b);
    if (outside(r, size, 1)) continue;
    if (col !== colour) {
      colour = col;
      if (fill) ctx.fillStyle = col;
      else ctx.strokeStyle = col;
    }
    // Too small to show its corners: a plain rectangle, which costs a fraction of a path (a huge sketch fitted).
    if (fill && (r.w < TINY_BOX || r.h < TINY_BOX)) {
      ctx.fillRect(r.x, r.y, r.w, r.h);
      continue;
    }
    ctx.beginPath();
    roundRect(ctx, r, radius);
    if (fill) ctx.fill();
    else ctx.stroke();
  }
}

/** The arrows with some part in view, as lines on screen; what misses the view is not drawn at all. */
function* arrowsInView(scene: SketchScene, c: Camera, size: Size, t: Tally): Steps<Drawn[]> {
  const drawn: Drawn[] = [];
  for (const arrow of scene.edges) {
    if (++t.n % STEP_EVERY === 0) yield share(t);
    const line = arrowLine(arrow, c);
    if (line && !lineOutside(line, size)) drawn.push({ arrow, line });
  }
  return drawn;
}

/** The bottom layers: background, regions, arrows out of focus (`drawn`: the arrows in view at `c`). */
function* drawBottom(
  ctx: CanvasRenderingContext2D,
  scene: SketchScene,
  c: Camera,
  size: Size,
  o: DrawOptions,
  focus: Focus | null,
  lit: Set<string> | null,
  drawn: readonly Drawn[],
  t: Tally,
): Steps<void> {
  const { theme } = o;
  ctx.setTransform(o.dpr, 0, 0, o.dpr, 0, 0);
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  ctx.lineJoin = 'round';
  ctx.fillStyle = theme.background;
  ctx.fillRect(0, 0, size.width, size.height);

  const labelFont = LABEL_FONT * c.scale;
  const labels = labelFont >= MIN_TEXT;
  const family = theme.fontFamily;
  const isLit = (id: string) => !lit || lit.has(id);

  // Regions.
  if (scene.regions.length) {
    ctx.lineWidth = 1;
    for (const r of scene.regions) {
      if (++t.n % STEP_EVERY === 0) yield share(t);
      const sr = screenRect(c, r);
      if (outside(sr, size, 1)) continue;
      const on = r.members.some(isLit) ? 1 : UNLIT;
      ctx.globalAlpha = 0.28 * on;
      ctx.beginPath();
      roundRect(ctx, sr, theme.regionCorner);
      ctx.fillStyle = r.fill ?? theme.region;
      ctx.fill();
      ctx.setLineDash([5, 4]);
      ctx.strokeStyle = r.stroke ?? theme.regionEdge;
      ctx.stroke();
      ctx.setLineDash([]);
      if (!labels) continue;
      const text = fitLabel(r.label, sr.w - 2 * PAD * c.scale, labelFont, theme.characterWidth);
      if (!text) continue;
      ctx.globalAlpha = theme.quietAlpha * on;
      ctx.font = `${labelFont}px ${family}`;
      ctx.fillStyle = theme.quiet;
      ctx.textAlign = 'left';
      ctx.textBaseline = 'middle';
      ctx.fillText(text, sr.x + PAD * c.scale, sr.y + (r.band * c.scale) / 2);
    }
  }

  // Arrows out of focus.
  const quietArrows = drawn.filter((d) => !inFocus(focus, d.arrow));
  ctx.globalAlpha = focus ? 0.16 : 0.7;
  yield* strokeRuns(ctx, quietArrows, (a) => a.stroke ?? theme.arrow, 1.25, t);
}

/**
 * Copies the bottom layers from the kept layer when only the view moved by whole device pixels within its margin;
 * draws them into it first when a pan starts. False when they are to be drawn directly (and the layer forgotten).
 */
function fromLayer(
  ctx: CanvasRenderingContext2D,
  layer: BaseLayer,
  scene: SketchScene,
  c: Camera,
  size: Size,
  o: DrawOptions,
  focus: Focus | null,
  lit: Set<string> | null,
): boolean {
  const key = layerKeyOf(scene, c, size, o);
  const last = layer.last;
  layer.last = { key, camera: c };
  let move = sameKey(layer.key, key) && layer.camera ? wholeMove(layer.camera, c, o.dpr) : null;
  if (move && (Math.abs(move.dx) > LAYER_MARGIN || Math.abs(move.dy) > LAYER_MARGIN)) move = null;
  if (!move) {
    layer.key = null;
    layer.camera = null;
    // Only a pan pays for drawing the layer: a zoom or a still frame draws directly.
    const step = last && sameKey(last.key, key) ? wholeMove(last.camera, c, o.dpr) : null;
    if (!step || (!step.dx && !step.dy)) return false;
    const w = Math.round(size.width * o.dpr) + 2 * LAYER_MARGIN;
    const h = Math.round(size.height * o.dpr) + 2 * LAYER_MARGIN;
    if (!layer.canvas || layer.canvas.width !== w || layer.canvas.height !== h) layer.canvas = layer.make(w, h);
    const lctx = layer.canvas.getContext('2d');
    if (!lctx) return false;
    const m = LAYER_MARGIN / o.dpr;
    const around = { ...c, x: c.x + m, y: c.y + m };
    const room = { width: size.width + 2 * m, height: size.height + 2 * m };
    const t = tallyOf(scene);
    runSteps(drawBottom(lctx, scene, around, room, o, focus, lit, runSteps(arrowsInView(scene, around, room, t)), t));
    layer.key = key;
    layer.camera = c;
    move = { dx: 0, dy: 0 };
  }
  const w = Math.round(size.width * o.dpr);
  const h = Math.round(size.height * o.dpr);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(layer.canvas as CanvasImageSource, LAYER_MARGIN - move.dx, LAYER_MARGIN - move.dy, w, h, 0, 0, w, h);
  ctx.setTransform(o.dpr, 0, 0, o.dpr, 0, 0);
  ctx.setLineDash([]);
  ctx.lineJoin = 'round';
  return true;
}

/** Draws the scene at the camera; answers the number of boxes. */
export function drawScene(ctx: CanvasRenderingContext2D, scene: SketchScene, c: Camera, size: Size, o: DrawOptions): number {
  return runSteps(drawSceneSteps(ctx, scene, c, size, o));
}

/** `drawScene` as steps: the same calls in the same order, with a pause possible every `STEP_EVERY` shapes. */
export function* drawSceneSteps(ctx: CanvasRenderingContext2D, scene: SketchScene, c: Camera, size: Size, o: DrawOptions): Steps<number> {
  const { theme } = o;
  const t = tallyOf(scene);
  // A hovered thing that is neither box, region nor arrow (the whole sketch) leaves nothing in focus.
  const focus = o.hoveredId !== null ? focusOf(scene, o.hoveredId, theme) : focusOf(scene, o.selectedId, theme);
  const lit = litBoxes(scene, focus);
  const labelFont = LABEL_FONT * c.scale;
  const labels = labelFont >= MIN_TEXT;
  const family = theme.fontFamily;

  const drawn = yield* arrowsInView(scene, c, size, t);
  if (!o.layer || !fromLayer(ctx, o.layer, scene, c, size, o, focus, lit)) yield* drawBottom(ctx, scene, c, size, o, focus, lit, drawn, t);

  // Arrows in focus, over the rest.
  if (focus) {
    const focused = drawn.filter((d) => inFocus(focus, d.arrow));
    ctx.globalAlpha = 1;
    yield* strokeRuns(
      ctx,
      focused.filter((d) => d.arrow.stroke),
      (a) => a.stroke!,
      2.5,
      t,
    );
    const plain = focused.filter((d) => !d.arrow.stroke);
    yield* strokeArrows(
      ctx,
      plain.filter((d) => focus.ids.has(d.arrow.to) && !focus.ids.has(d.arrow.from)),
      theme.incoming,
      2.5,
      t,
    );
    yield* strokeArrows(
      ctx,
      plain.filter((d) => focus.ids.has(d.arrow.from)),
      theme.outgoing,
      2.5,
      t,
    );
  }

  // Arrow labels, with a halo that cuts the line.
  const arrowFont = ARROW_FONT * c.scale;
  if (arrowFont >= MIN_TEXT) {
    let styled = false;
    for (const { arrow, line } of drawn) {
      if (++t.n % STEP_EVERY === 0) yield share(t);
      if (!arrow.label) continue;
      const f = arrow.label.length * arrowFont * theme.characterWidth;
      const along = Math.abs(line.ux) * f + Math.abs(line.uy) * arrowFont;
      if (line.span < along + 2 * LABEL_ROOM) continue;
      let x = (line.a.x + line.b.x) / 2;
      let y = (line.a.y + line.b.y) / 2;
      if (arrow.parallel) {
        const out = (Math.abs(line.uy) * f + Math.abs(line.ux) * arrowFont) / 2 + 4;
        x += -line.uy * out;
        y += line.ux * out;
      }
      if (!styled) {
        ctx.font = `${arrowFont}px ${family}`;
        ctx.textAlign = 'center';
        ctx.textBaseline = 'middle';
        ctx.lineWidth = 4;
        ctx.strokeStyle = theme.background;
        ctx.fillStyle = theme.quiet;
        styled = true;
      }
      const text = fitLabel(arrow.label, Infinity, arrowFont, theme.characterWidth);
      ctx.globalAlpha = 1;
      ctx.strokeText(text, x, y);
      ctx.globalAlpha = theme.quietAlpha * (focus && !inFocus(focus, arrow) ? UNLIT : 1);
      ctx.fillText(text, x, y);
    }
  }

  // Boxes: unlit ones first, then lit ones; fills, outlines, labels.
  const passes: [SceneBox[], number][] = lit
    ? [
        [scene.nodes.filter((b) => !lit.has(b.id)), UNLIT],
        [scene.nodes.filter((b) => lit.has(b.id)), 1],
      ]
    : [[scene.nodes, 1]];
  const selectedBox = o.selectedId !== null ? scene.byId.get(o.selectedId) : undefined;
  for (const [boxes, alpha] of passes) {
    ctx.globalAlpha = alpha;
    yield* boxRuns(ctx, boxes, c, size, theme.corner, (b) => (b === selectedBox && !b.stroke ? theme.lift : b.fill), true, t);
  }
  ctx.lineWidth = 1;
  for (const [boxes, alpha] of passes) {
    ctx.globalAlpha = alpha;
    yield* boxRuns(
      ctx,
      boxes,
      c,
      size,
      theme.corner,
      (b) => (b.w * c.scale < OUTLINE_MIN || b.h * c.scale < OUTLINE_MIN ? null : (b.stroke ?? theme.border)),
      false,
      t,
    );
  }
  if (labels) {
    ctx.font = `${labelFont}px ${family}`;
    ctx.fillStyle = theme.label;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    const pad = PAD * c.scale;
    for (const [boxes, alpha] of passes) {
      ctx.globalAlpha = alpha;
      for (const b of boxes) {
        if (++t.n % STEP_EVERY === 0) yield share(t);
        const r = screenRect(c, b);
        if (outside(r, size, 0)) continue;
        const text = fitLabel(b.label, r.w - 2 * pad, labelFont, theme.characterWidth);
        if (!text) continue;
        const width = text.length * labelFont * theme.characterWidth;
        ctx.fillText(text, r.x + Math.max((r.w - width) / 2, pad), r.y + r.h / 2);
      }
    }
  }

  // Rings: the halo and selection ring over the hover ring.
  const selected = focusOf(scene, o.selectedId, theme);
  const hovered = focusOf(scene, o.hoveredId, theme);
  ctx.globalAlpha = 1;
  if (selected?.rect) drawHalo(ctx, selected.rect, selected.radius, c, theme);
  if (hovered?.rect) ring(ctx, hovered.rect, hovered.radius, c, theme.hover, theme.focusWidth);
  if (selected?.rect) ring(ctx, selected.rect, selected.radius, c, theme.selection, theme.focusWidth);
  return scene.nodes.length;
}

function drawHalo(ctx: CanvasRenderingContext2D, rect: Rect, radius: number, c: Camera, theme: SketchTheme): void {
  const r = screenRect(c, rect);
  const grow = theme.focusWidth / 2 + theme.halo.width / 2;
  ctx.setLineDash([]);
  ctx.lineWidth = theme.halo.width;
  ctx.strokeStyle = theme.halo.color;
  ctx.beginPath();
  ctx.roundRect(r.x - grow, r.y - grow, r.w + 2 * grow, r.h + 2 * grow, radius + grow);
  ctx.stroke();
}

function ring(ctx: CanvasRenderingContext2D, rect: Rect, radius: number, c: Camera, colour: string, width: number): void {
  ctx.setLineDash([]);
  ctx.lineWidth = width;
  ctx.strokeStyle = colour;
  ctx.beginPath();
  roundRect(ctx, screenRect(c, rect), radius);
  ctx.stroke();
}

/** A rectangle to ring: a box's (radius corner) or a region's (radius regionCorner). */
interface RingRect {
  rect: Rect;
  radius: number;
}

/**
 * Rings around several rectangles: "selection" strokes a halo and the selection ring around each (a multi-selection),
 * "hover" the hover ring (a drop target, a connect target).
 */
export function drawRings(
  ctx: CanvasRenderingContext2D,
  rects: readonly RingRect[],
  c: Camera,
  theme: SketchTheme,
  kind: 'selection' | 'hover',
): void {
  ctx.globalAlpha = 1;
  for (const { rect, radius } of rects) {
    if (kind === 'selection') drawHalo(ctx, rect, radius, c, theme);
    ring(ctx, rect, radius, c, kind === 'selection' ? theme.selection : theme.hover, theme.focusWidth);
  }
}

/** Connect handles: a dot on the middle of the right edge of each box at least 14 px high on screen. */
export function drawHandles(ctx: CanvasRenderingContext2D, boxes: readonly SceneBox[], c: Camera, theme: SketchTheme): void {
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  ctx.lineWidth = 1.5;
  ctx.fillStyle = theme.outgoing;
  ctx.strokeStyle = theme.background;
  for (const box of boxes) {
    const centre = handleCentre(box, c);
    if (!centre) continue;
    ctx.beginPath();
    ctx.arc(centre.x, centre.y, HANDLE_RADIUS, 0, 2 * Math.PI);
    ctx.fill();
    ctx.stroke();
  }
}

/** The connect preview: a dashed line between two world points, with a head when it is long enough. */
export function drawConnectPreview(ctx: CanvasRenderingContext2D, from: Pt, to: Pt, c: Camera, theme: SketchTheme): void {
  const a = toScreen(c, from);
  const b = toScreen(c, to);
  const span = Math.hypot(b.x - a.x, b.y - a.y);
  ctx.globalAlpha = 1;
  ctx.strokeStyle = theme.outgoing;
  ctx.fillStyle = theme.outgoing;
  ctx.lineWidth = 2.5;
  ctx.setLineDash([6, 4]);
  ctx.beginPath();
  ctx.moveTo(a.x, a.y);
  ctx.lineTo(b.x, b.y);
  ctx.stroke();
  ctx.setLineDash([]);
  if (span >= HEAD_MIN_SPAN) {
    ctx.beginPath();
    head(ctx, b, (b.x - a.x) / span, (b.y - a.y) / span);
    ctx.fill();
  }
}
