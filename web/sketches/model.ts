/// The state behind the sketch editor: the document shown, its picture, box drags and every write the editor makes.
/// Positions are written once per finished drag as one move of every box; a change that meets a newer file is made
/// again once on the newer document before it gives up. A sketch too large to lay out at once is laid out away from
/// the window's turn (a worker in the app) and its picture built in slices, with progress, while the window goes on
/// answering.
import { own, type Point, type SketchDoc } from './format';
import { boxesOf, boxesOfSteps, layoutFrom, layoutFromSteps, layoutSketch, SLICED_FROM, type Layout } from './layout';
import { layoutOffThread, type LayOut } from './offThread';
import { buildScene, buildSceneSteps, SKETCH_THEME, type SketchScene, type SketchTheme } from './scene';
import { runSteps, startSlices, STEP_EVERY, within, type Steps } from '../base/steps';
import { errorMessage } from '../base/errors';

interface Picture {
  placed: Map<string, Point>;
  layout: Layout;
  scene: SketchScene;
}

export interface ModelOptions {
  /** The host's apply: the document after the ops, or a failure (`StaleRevError` when the file moved on). */
  write(ops: unknown[], rev: number): Promise<SketchDoc>;
  onPicture(): void;
  onDocument(doc: SketchDoc): void;
  onWriteError(message: string | null): void;
  theme?: SketchTheme;
  /** Share of a large layout done, from 0 to 1, with the number of boxes; null once the picture is there. */
  onProgress?(done: number | null, boxes: number): void;
  /** Boxes from which the layout runs away from the window's turn (the window's default unless given). */
  slicedFrom?: number;
  /** How a large layout runs: in a worker where the window can start one, else in slices. */
  layOut?: LayOut;
}

export const POSITIONS_FAILED = 'Could not save where the boxes are. ';

/** The share of a large picture's progress its layout takes; building the picture from the corners takes the rest. */
const LAID_SHARE = 0.95;

/** The picture from every box's corner, rounded as positions are written: the same whether run at once or in slices. */
function* pictureSteps(doc: SketchDoc, laid: ReadonlyMap<string, Point>, characterWidth: number, theme: SketchTheme): Steps<Picture> {
  const corners = new Map<string, Point>();
  for (const [id, c] of laid) {
    corners.set(id, { x: Math.round(c.x), y: Math.round(c.y) });
    if (corners.size % STEP_EVERY === 0) yield (0.1 * corners.size) / laid.size;
  }
  const boxes = yield* within(boxesOfSteps(doc, characterWidth), 0.1, 0.2);
  const layout = yield* within(layoutFromSteps(boxes, doc.edges, corners), 0.2, 0.6);
  const scene = yield* within(buildSceneSteps(doc, layout, theme), 0.6, 1);
  return { placed: corners, layout, scene };
}

/** Every box's corner when every box has one, from the file or else from the screen; null while any box has none. */
function placedCorners(doc: SketchDoc, placed: ReadonlyMap<string, Point>): Map<string, Point> | null {
  const out = new Map<string, Point>();
  for (const n of doc.nodes) {
    const p = own(doc.positions, n.id) ?? placed.get(n.id);
    if (!p) return null;
    out.set(n.id, p);
  }
  return out;
}

const isStale = (e: unknown): e is Error & { doc: SketchDoc } => e instanceof Error && e.name === 'StaleRevError' && 'doc' in e;

export interface SketchModel {
  doc(): SketchDoc;
  scene(): SketchScene;
  picture(): Picture;
  receive(doc: SketchDoc): void;
  grab(ids: readonly string[]): boolean;
  dragBy(dx: number, dy: number): void;
  release(): Promise<void>;
  send(op: unknown): Promise<SketchDoc>;
  edit(builder: (doc: SketchDoc) => unknown[] | null | undefined): Promise<SketchDoc | null>;
  /** Settles once a large layout under way has drawn its picture, or was dropped. */
  ready(): Promise<void>;
  /** Drops a large layout under way: the editor is going. */
  dispose(): void;
}

export function createSketchModel(first: SketchDoc, options: ModelOptions): SketchModel {
  const theme = options.theme ?? SKETCH_THEME;
  const cw = theme.characterWidth;
  let document = first;
  const none = layoutFrom([], [], new Map());
  // Nothing drawn until the first picture: built without the boxes and arrows it would only look up.
  let picture: Picture = { placed: new Map(), layout: none, scene: buildScene({ ...first, nodes: [], edges: [] }, none, theme) };
  let drag: { origins: { id: string; x: number; y: number }[]; moved: boolean } | null = null;
  let deferred: SketchDoc | null = null;
  let placedWins = false;
  let writePending = false;
  let writeFailed = false;
  let loop: Promise<void> | null = null;
  let slicing: Promise<void> = Promise.resolve();
  let away: AbortController | null = null;

  const fromCorners = (doc: SketchDoc, laid: ReadonlyMap<string, Point>): Picture => runSteps(pictureSteps(doc, laid, cw, theme));

  // The document as laid out: while the human's corners win, they stand over the file's positions.
  function overlaid(doc: SketchDoc): SketchDoc {
    if (!placedWins) return doc;
    const positions = { ...doc.positions };
    const ids = new Set(doc.nodes.map((n) => n.id));
    for (const [id, p] of picture.placed) if (ids.has(id)) positions[id] = p;
    return { ...doc, positions };
  }

  function recompute(doc: SketchDoc): void {
    const base = overlaid(doc);
    away?.abort();
    away = null;
    if (base.nodes.length < (options.slicedFrom ?? SLICED_FROM)) {
      const laid = layoutSketch(base, picture.placed, cw);
      picture = fromCorners(doc, new Map(laid.nodes.map((n) => [n.id, n])));
      return;
    }
    // Too large to build at once: the picture comes when it is built; a newer document drops this one.
    const job = new AbortController();
    const boxes = base.nodes.length;
    const progress = (d: number) => options.onProgress?.(d, boxes);
    const build = (corners: ReadonlyMap<string, Point>, from: number) =>
      startSlices(within(pictureSteps(doc, corners, cw, theme), from, 1), { progress, signal: job.signal });
    const drawn = (built: Picture) => {
      if (job.signal.aborted) return;
      away = null;
      picture = built;
      options.onProgress?.(null, boxes);
      options.onPicture();
    };
    const dropped = (e: unknown) => {
      if (job.signal.aborted) return;
      throw e;
    };
    // Every box has its corner: nothing to lay out, and a picture that builds within one slice is there at once.
    const corners = placedCorners(base, picture.placed);
    if (corners) {
      const started = build(corners, 0);
      if (started.done) {
        picture = started.value;
        return;
      }
      away = job;
      slicing = started.rest.then(drawn, dropped);
      return;
    }
    away = job;
    progress(0);
    const run = options.layOut ?? layoutOffThread;
    slicing = run(base, picture.placed, cw, (d) => progress(d * LAID_SHARE), job.signal)
      .then((laid) => {
        if (job.signal.aborted) return null;
        const started = build(laid, LAID_SHARE);
        return started.done ? started.value : started.rest;
      })
      .then((built) => {
        if (built) drawn(built);
      }, dropped);
  }

  function adopt(doc: SketchDoc): void {
    const changed = doc !== document;
    document = doc;
    recompute(doc);
    options.onPicture();
    if (changed) options.onDocument(doc);
  }

  function receive(doc: SketchDoc): void {
    if (drag) deferred = doc;
    else adopt(doc);
  }

  // A document back from a write: dropped when older than the one waiting or shown.
  function accept(doc: SketchDoc): void {
    if (doc.rev < (deferred ?? document).rev) return;
    receive(doc);
  }

  function setCorners(corners: Map<string, Point>): void {
    picture.placed = corners;
    picture.layout = layoutFrom(boxesOf(document, cw), document.edges, corners);
    picture.scene = buildScene(document, picture.layout, theme);
  }

  recompute(first);

  async function writePositions(): Promise<void> {
    for (let attempt = 0; ; attempt++) {
      const positions: Record<string, Point> = {};
      for (const b of picture.scene.nodes) positions[b.id] = { x: b.x, y: b.y };
      try {
        const doc = await options.write([{ op: 'move', positions }], document.rev);
        accept(doc);
        placedWins = writePending;
        if (writeFailed) {
          writeFailed = false;
          options.onWriteError(null);
        }
        return;
      } catch (e) {
        if (isStale(e) && attempt === 0) {
          accept(e.doc);
          if (drag) {
            writePending = true;
            return;
          }
          continue;
        }
        placedWins = writePending;
        writeFailed = true;
        options.onWriteError(POSITIONS_FAILED + errorMessage(e));
        return;
      }
    }
  }

  function startLoop(): Promise<void> {
    if (loop) return loop;
    const run = (async () => {
      while (writePending && !drag) {
        writePending = false;
        await writePositions();
      }
    })();
    loop = run.finally(() => {
      loop = null;
      if (writePending && !drag) void startLoop();
    });
    return loop;
  }

  async function twice(base: () => SketchDoc, ops: (doc: SketchDoc) => unknown[] | null | undefined): Promise<SketchDoc | null> {
    let doc = base();
    for (let attempt = 0; ; attempt++) {
      const list = ops(doc);
      if (!list || list.length === 0) return null;
      try {
        const written = await options.write(list, doc.rev);
        accept(written);
        return written;
      } catch (e) {
        if (!isStale(e) || attempt > 0) throw e;
        accept(e.doc);
        doc = e.doc;
      }
    }
  }

  return {
    doc: () => document,
    scene: () => picture.scene,
    picture: () => picture,
    receive,
    grab(ids) {
      // While a newer picture is built the one on screen is about to go: a drag on it would be lost.
      if (drag || away) return false;
      const boxes = new Set<string>();
      for (const id of ids) {
        if (picture.scene.byId.has(id)) boxes.add(id);
        else for (const r of picture.scene.regions) if (r.id === id) for (const m of r.members) boxes.add(m);
      }
      const origins = [...boxes].flatMap((id) => {
        const p = picture.placed.get(id);
        return p ? [{ id, x: p.x, y: p.y }] : [];
      });
      if (!origins.length) return false;
      drag = { origins, moved: false };
      return true;
    },
    dragBy(dx, dy) {
      if (!drag) return;
      if (dx !== 0 || dy !== 0) drag.moved = true;
      const corners = new Map(picture.placed);
      for (const o of drag.origins) corners.set(o.id, { x: o.x + dx, y: o.y + dy });
      setCorners(corners);
      options.onPicture();
    },
    release() {
      const d = drag;
      if (!d) return loop ?? Promise.resolve();
      drag = null;
      if (d.moved) {
        const corners = new Map(picture.placed);
        for (const o of d.origins) {
          const p = corners.get(o.id)!;
          corners.set(o.id, { x: Math.round(p.x), y: Math.round(p.y) });
        }
        setCorners(corners);
        placedWins = true;
        writePending = true;
      }
      if (deferred) {
        const doc = deferred;
        deferred = null;
        adopt(doc);
      } else if (d.moved) options.onPicture();
      if (writePending) return startLoop();
      return loop ?? Promise.resolve();
    },
    send: async (op) =>
      (await twice(
        () => deferred ?? document,
        () => [op],
      ))!,
    async edit(builder) {
      if (loop) await loop;
      return twice(() => deferred ?? document, builder);
    },
    ready: () => slicing,
    dispose() {
      away?.abort();
      away = null;
    },
  };
}
