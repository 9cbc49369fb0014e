// Runs inside the real app's main window (bundled by view.ts and handed to MORVEX_SELFTEST): the sketch canvas on the
// 500-box, 600-arrow sketch without positions. `library`: from the press on the sketch in the Library to the first
// frame that draws all its boxes, beside d3-force's own simulation of the same graph in the same page. `show`: the
// same from handing the document to the picture model and the canvas view, without the Library around them. `panZoom`: the drawing time per frame over a pan and zoom of that picture, beside a bare loop drawing the
// same rectangles, lines and labels on the same canvas at the same cameras.
import { SKETCH_THEME } from '../../web/sketches/scene';
import type { SketchScene } from '../../web/sketches/scene';
import { createSketchModel } from '../../web/sketches/model';
import { layoutAway, layoutInSlices, type LayOut } from '../../web/sketches/offThread';
import type { SketchDoc } from '../../web/sketches/format';
import { createCanvasView, type CanvasView } from '../../web/sketches/canvas/camera';
import { createBaseLayer, drawScene } from '../../web/sketches/canvas/draw';
import { loadSketchFonts } from '../../web/sketches/canvas/fonts';
import { fitCamera, type Camera } from '../../web/sketches/canvas/geometry';
import { benchSketch, median, N, OPENED, plainD3, randomSketch } from './graph';

const theme = SKETCH_THEME;
const frame = () => new Promise<number>((r) => requestAnimationFrame(r));

function stage(): HTMLCanvasElement {
  const el = document.createElement('canvas');
  el.style.cssText = 'position:fixed;left:0;top:0;width:100vw;height:100vh;z-index:1000;display:block';
  document.body.append(el);
  return el;
}

/** Mounts the picture model and the view on a fresh canvas; resolves with the time to the first full frame. */
async function firstFrame(doc: SketchDoc = benchSketch(), layOut?: LayOut): Promise<{ ms: number; scene: SketchScene; canvas: HTMLCanvasElement; view: CanvasView }> {
  const canvas = stage();
  const t0 = performance.now();
  let view: CanvasView | null = null;
  let fitted = false;
  let done!: (ms: number) => void;
  const drawn = new Promise<number>((r) => (done = r));
  const fonts = loadSketchFonts(theme);
  const model = createSketchModel(doc, {
    write: () => Promise.reject(new Error('This bench writes nothing.')),
    onPicture: () => view?.requestFrame(),
    onDocument: () => {},
    onWriteError: () => {},
    ...(layOut ? { layOut } : {}),
  });
  view = createCanvasView(
    canvas,
    {
      draw(ctx, camera, size, dpr, focus) {
        const scene = model.scene();
        // The editor fits once a sketch gets its first boxes.
        if (scene.nodes.length && !fitted) {
          fitted = true;
          view!.fit();
          return;
        }
        drawScene(ctx, scene, camera, size, { theme, dpr, ...focus });
        if (scene.nodes.length === doc.nodes.length) done(performance.now() - t0);
      },
      boundsOf: (id) => (id === null ? model.scene().bounds : null),
      hitTest: () => null,
    },
    { fitPadding: 40, revealPadding: 48 },
  );
  await fonts;
  const ms = await drawn;
  return { ms, scene: model.scene(), canvas, view };
}

function time(f: () => void): number {
  const t = performance.now();
  f();
  return performance.now() - t;
}

/** Per round: d3-force alone, then the sketch shown; the sides alternate. */
export async function show(runs: number) {
  const doc = benchSketch();
  const rounds: { d3: number; shown: number }[] = [];
  for (let r = 0; r < runs; r++) {
    let d3 = 0;
    if (r % 2 === 0) d3 = time(() => plainD3(doc));
    const f = await firstFrame();
    f.view.destroy();
    f.canvas.remove();
    if (r % 2 === 1) d3 = time(() => plainD3(doc));
    rounds.push({ d3, shown: f.ms });
    await frame();
  }
  return { rounds, ratio: median(rounds.map((r) => r.shown / r.d3)) };
}

/** The cameras of a pan across the picture and a zoom in and out over it. */
function cameras(scene: SketchScene, width: number, height: number, frames: number): Camera[] {
  const fit = fitCamera(scene.bounds, { width, height }, 40);
  const out: Camera[] = [];
  for (let i = 0; i < frames; i++) {
    const t = i / (frames - 1);
    // A drag moves the view by whole pointer pixels.
    if (i < frames / 2) out.push({ ...fit, x: fit.x + Math.round(400 * Math.sin(t * Math.PI * 2)), y: fit.y + Math.round(200 * t) });
    else {
      // Zoom about the view's centre from the fit to 8× it and back, crossing the scale where text appears.
      const k = fit.scale * 8 ** Math.sin((t - 0.5) * Math.PI * 2);
      const cx = (width / 2 - fit.x) / fit.scale;
      const cy = (height / 2 - fit.y) / fit.scale;
      out.push({ scale: k, x: width / 2 - k * cx, y: height / 2 - k * cy });
    }
  }
  return out;
}

/** The same rectangles, lines and labels, one call each, no batching or focus. */
function bareLoop(ctx: CanvasRenderingContext2D, scene: SketchScene, c: Camera, width: number, height: number, dpr: number): void {
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.fillStyle = theme.background;
  ctx.fillRect(0, 0, width, height);
  ctx.strokeStyle = theme.arrow;
  ctx.lineWidth = 1.25;
  for (const e of scene.edges) {
    ctx.beginPath();
    ctx.moveTo(e.points[0].x * c.scale + c.x, e.points[0].y * c.scale + c.y);
    ctx.lineTo(e.points[1].x * c.scale + c.x, e.points[1].y * c.scale + c.y);
    ctx.stroke();
  }
  ctx.lineWidth = 1;
  ctx.font = `${13 * c.scale}px ${theme.fontFamily}`;
  ctx.textBaseline = 'middle';
  for (const b of scene.nodes) {
    const x = b.x * c.scale + c.x;
    const y = b.y * c.scale + c.y;
    ctx.fillStyle = b.fill;
    ctx.fillRect(x, y, b.w * c.scale, b.h * c.scale);
    ctx.strokeStyle = theme.border;
    ctx.strokeRect(x, y, b.w * c.scale, b.h * c.scale);
    if (13 * c.scale >= 5) {
      ctx.fillStyle = theme.label;
      ctx.fillText(b.label, x + 14 * c.scale, y + (b.h * c.scale) / 2);
    }
  }
}

// The page's clock counts whole milliseconds: each frame is drawn this many times over and the time shared out.
const REPEAT = 10;

/** Median drawing time per frame (ms), each frame's drawing flushed by reading one pixel back. */
export async function panZoom(frames: number) {
  const f = await firstFrame();
  f.view.destroy();
  const { canvas, scene } = f;
  const ctx = canvas.getContext('2d')!;
  const { width, height } = canvas.getBoundingClientRect();
  const list = cameras(scene, width, height, frames);
  const dpr = window.devicePixelRatio || 1;
  const per = { drawScene: [] as number[], bare: [] as number[] };
  // Kept across frames as the view keeps it.
  const layer = createBaseLayer();
  for (let i = 0; i < list.length; i++) {
    const c = list[i]!;
    // Sides alternate each frame; each is timed in a frame of its own.
    const sides: [keyof typeof per, () => void][] = [
      ['drawScene', () => drawScene(ctx, scene, c, { width, height }, { theme, dpr, selectedId: null, hoveredId: null, layer })],
      ['bare', () => bareLoop(ctx, scene, c, width, height, dpr)],
    ];
    if (i % 2) sides.reverse();
    for (const [name, draw] of sides) {
      await frame();
      per[name].push(
        time(() => {
          for (let r = 0; r < REPEAT; r++) {
            draw();
            ctx.getImageData(0, 0, 1, 1);
          }
        }) / REPEAT,
      );
    }
  }
  canvas.remove();
  const m = { drawScene: median(per.drawScene), bare: median(per.bare) };
  const mean = (v: number[]) => v.reduce((a, b) => a + b, 0) / v.length;
  return { ...m, ratio: m.drawScene / m.bare, meanRatio: mean(per.drawScene) / mean(per.bare), frames };
}

/**
 * Wraps the box-drawing calls of the 2D context: a box is a rounded path, or a plain rectangle when it is tiny on
 * screen. `onBox` hears each with the frame's count so far; a frame's first fillRect, its background, is no box. A
 * huge picture is drawn off screen and put on the view whole: `onBox` hears its count when it is.
 */
function onBoxes(onBox: (n: number) => boolean): Promise<number> {
  const proto = CanvasRenderingContext2D.prototype;
  const { setTransform, roundRect, fillRect, drawImage } = proto;
  const counts = new WeakMap<CanvasRenderingContext2D, number>();
  return new Promise((resolve) => {
    const restore = () => Object.assign(proto, { setTransform, roundRect, fillRect, drawImage });
    const onView = (ctx: CanvasRenderingContext2D) => ctx.canvas instanceof HTMLCanvasElement && ctx.canvas.classList.contains('sketch-canvas');
    const heard = (n: number) => {
      if (!onBox(n)) return;
      restore();
      resolve(performance.now());
    };
    const box = (ctx: CanvasRenderingContext2D) => {
      const n = (counts.get(ctx) ?? 0) + 1;
      counts.set(ctx, n);
      if (onView(ctx)) heard(n);
    };
    proto.drawImage = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      const from = args[0];
      const n = from instanceof HTMLCanvasElement ? (counts.get(from.getContext('2d')!) ?? 0) : 0;
      const r = (drawImage as (...a: unknown[]) => void).apply(this, args);
      if (n > 0 && onView(this)) heard(n);
      return r;
    } as typeof drawImage;
    proto.setTransform = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      // drawScene starts each frame by setting the transform to the pixel ratio, then fills the background.
      counts.set(this, -1);
      return (setTransform as (...a: unknown[]) => void).apply(this, args);
    } as typeof setTransform;
    proto.roundRect = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      box(this);
      return (roundRect as (...a: unknown[]) => void).apply(this, args);
    } as typeof roundRect;
    proto.fillRect = function (this: CanvasRenderingContext2D, ...args: unknown[]) {
      if (counts.get(this) === -1) counts.set(this, 0);
      else box(this);
      return (fillRect as (...a: unknown[]) => void).apply(this, args);
    } as typeof fillRect;
  });
}

/** Resolves when a sketch canvas has drawn a frame with `boxes` box fills in it (its first full picture). */
const fullFrame = (boxes: number) => onBoxes((n) => n === boxes);

async function row(name: string): Promise<HTMLElement> {
  for (let i = 0; i < 600; i++) {
    const el = document.querySelector<HTMLElement>(`.lib-row[data-name="${name}"] .lib-main`);
    if (el) return el;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`The Library never listed ${name}.`);
}

/** Per round: d3-force alone, then a press on one of two copies of the sketch in the Library; the sides alternate. */
export async function library(runs: number) {
  const doc = benchSketch();
  const rounds: { d3: number; shown: number }[] = [];
  for (let r = 0; r < runs; r++) {
    let d3 = 0;
    if (r % 2 === 0) d3 = time(() => plainD3(doc));
    const el = await row(r % 2 ? 'bench-b' : 'bench-a');
    const drawn = fullFrame(N);
    const t0 = performance.now();
    el.click();
    const shown = (await drawn) - t0;
    if (r % 2 === 1) d3 = time(() => plainD3(doc));
    rounds.push({ d3, shown });
    await frame();
  }
  return { rounds, ratio: median(rounds.map((r) => r.shown / r.d3)) };
}

/** The longest the window went without running a timer, from now until the returned stop is called. */
function blockProbe(): () => number {
  let last = performance.now();
  let longest = 0;
  let timer = 0;
  const beat = () => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
    timer = window.setTimeout(beat, 0);
  };
  timer = window.setTimeout(beat, 0);
  return () => {
    clearTimeout(timer);
    return Math.max(longest, performance.now() - last);
  };
}

export const HUGE = { boxes: 3000, arrows: 3600 };

/**
 * Per round, a huge sketch without positions shown by the model and the canvas with its layout in the worker
 * (`script`, the app's) and in slices in the window; the sides alternate. Each: the time to the first full frame and
 * the longest the window went without running a timer meanwhile.
 */
export async function huge(runs: number, script: string) {
  const doc = randomSketch(HUGE.boxes, HUGE.arrows);
  type Side = { drawn: number; block: number };
  const rounds: { worker: Side; slices: Side }[] = [];
  for (let r = 0; r < runs; r++) {
    const sides: ['worker' | 'slices', LayOut][] = [
      ['worker', layoutAway(script)],
      ['slices', layoutInSlices],
    ];
    if (r % 2) sides.reverse();
    const round = {} as { worker: Side; slices: Side };
    for (const [name, layOut] of sides) {
      const stop = blockProbe();
      const f = await firstFrame(doc, layOut);
      round[name] = { drawn: f.ms, block: stop() };
      f.view.destroy();
      f.canvas.remove();
      await frame();
    }
    rounds.push(round);
  }
  const of = (side: 'worker' | 'slices', what: keyof Side) => median(rounds.map((r) => r[side][what]));
  return {
    rounds,
    drawn: { worker: of('worker', 'drawn'), slices: of('slices', 'drawn'), ratio: median(rounds.map((r) => r.worker.drawn / r.slices.drawn)) },
    block: { worker: of('worker', 'block'), slices: of('slices', 'block') },
  };
}

/** Resolves when the sketch canvas has drawn a frame with some box in it. */
const someBoxes = () => onBoxes((n) => n > 0);

/** After the picture shows: the frame that draws it whole, and what the window does next, count as opening. */
const SETTLE_MS = 2000;

/**
 * Resolves once the window has gone `ms` without a block over 20 ms (at most `limit` ms): the app's own start (its
 * first reads, writes and board) holds the window now and then, and would count as the opening's.
 */
async function quiet(ms = 1000, limit = 30000): Promise<void> {
  const start = performance.now();
  let last = start;
  let since = start;
  while (performance.now() - start < limit) {
    await new Promise((r) => setTimeout(r, 0));
    const now = performance.now();
    if (now - last > 20) since = now;
    last = now;
    if (now - since >= ms) return;
  }
}

/**
 * Per round, a press in the Library on each huge sketch in turn, once the app's start has settled: the time from the
 * press to the first frame with boxes of the sketch in it (a build that draws the picture at once, unfitted, draws a
 * corner of it first), and the longest the window went without running a timer from the press until 2 s after that.
 */
export async function opening(runs: number) {
  type Side = { drawn: number; block: number };
  const rounds: { placed: Side; unplaced: Side }[] = [];
  await row(OPENED.placed.name);
  await quiet();
  for (let r = 0; r < runs; r++) {
    // One order every round: a press on the sketch already open would open nothing.
    const sides = ['placed', 'unplaced'] as const;
    const round = {} as { placed: Side; unplaced: Side };
    for (const side of sides) {
      const { name } = OPENED[side];
      const drawn = someBoxes();
      const stop = blockProbe();
      // The Library may draw its rows again while it reads the titles of huge sketches: a press on a row it took
      // away opens nothing, so the press is made again on the row it drew.
      let t0 = 0;
      for (let i = 0; !document.querySelector(`.lib-row.selected[data-name="${name}"]`); i++) {
        if (i === 50) throw new Error(`A press never opened ${name}.`);
        const el = await row(name);
        t0 = performance.now();
        el.click();
        await new Promise((r) => setTimeout(r, 100));
      }
      const shown = (await drawn) - t0;
      await new Promise((r) => setTimeout(r, SETTLE_MS));
      round[side] = { drawn: shown, block: stop() };
      await frame();
    }
    rounds.push(round);
  }
  const of = (side: 'placed' | 'unplaced', what: keyof Side) => median(rounds.map((r) => r[side][what]));
  return { rounds, placed: { drawn: of('placed', 'drawn'), block: of('placed', 'block') }, unplaced: { drawn: of('unplaced', 'drawn'), block: of('unplaced', 'block') } };
}
