/// A huge sketch's picture kept off screen: drawn in slices on the window's turns and shown once whole, with the last
/// whole picture standing in until then.
import type { SketchScene } from '../scene';
import type { Camera, Size } from './geometry';
import { startSlices } from '../../base/steps';
import { defaultCanvas, drawScene, drawSceneSteps, layerKeyOf, sameKey, type DrawOptions, type LayerCanvas, type LayerKey } from './draw';

/** A frame of this many boxes and arrows or more is drawn in slices into a kept picture: one at once would hold the window. */
export const KEPT_FROM = 8000;

interface PictureKey extends LayerKey {
  x: number;
  y: number;
}

/**
 * A huge sketch's picture, drawn in slices off screen and shown once whole. The view shows the last whole picture
 * until then; a frame of the same picture at the same view copies it.
 */
interface KeptPicture {
  readonly make: (width: number, height: number) => LayerCanvas;
  /** How long one slice of drawing may take (ms). */
  sliceMs?: number;
  /** The boxes and arrows from which a frame goes through the kept picture (`KEPT_FROM`). */
  from?: number;
  /** The last whole picture and what it shows. */
  shown: { canvas: LayerCanvas; key: PictureKey } | null;
  /** The picture being drawn, a slice a turn among the window's other slices. */
  job: { canvas: LayerCanvas; key: PictureKey; stop: AbortController } | null;
  /** Heard when the picture being drawn is whole: the next frame shows it. */
  onWhole?(): void;
  /** A canvas to draw the next picture on. */
  spare: LayerCanvas | null;
}

export function createKeptPicture(make: (width: number, height: number) => LayerCanvas = defaultCanvas): KeptPicture {
  return { make, shown: null, job: null, spare: null };
}

const samePicture = (a: PictureKey | null | undefined, b: PictureKey) => !!a && sameKey(a, b) && a.x === b.x && a.y === b.y;

/** The state `drawScene` leaves that what is drawn over it relies on. */
function settle(ctx: CanvasRenderingContext2D, dpr: number): void {
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  ctx.lineJoin = 'round';
}

/** Puts a whole picture on the view: the same pixels as drawing it there (its background is opaque). */
function showPicture(ctx: CanvasRenderingContext2D, canvas: LayerCanvas, dpr: number): void {
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.globalAlpha = 1;
  ctx.drawImage(canvas as CanvasImageSource, 0, 0);
  settle(ctx, dpr);
}

/**
 * Draws the scene as `drawScene` does; a huge one (`KEPT_FROM`) goes through the kept picture, drawn in slices on
 * the window's turns. False while its picture is still being drawn: the view shows the last whole picture, moved to
 * the camera, until `onWhole`. A new camera, focus, size or scene starts the picture again.
 */
export function drawPicture(
  ctx: CanvasRenderingContext2D,
  scene: SketchScene,
  c: Camera,
  size: Size,
  o: DrawOptions & { kept?: KeptPicture },
): boolean {
  const kept = o.kept;
  if (!kept || scene.nodes.length + scene.edges.length < (kept.from ?? KEPT_FROM)) {
    drawScene(ctx, scene, c, size, o);
    return true;
  }
  const key: PictureKey = { ...layerKeyOf(scene, c, size, o), x: c.x, y: c.y };
  if (samePicture(kept.shown?.key, key)) {
    dropJob(kept);
    showPicture(ctx, kept.shown!.canvas, o.dpr);
    return true;
  }
  if (!samePicture(kept.job?.key, key)) {
    dropJob(kept);
    const w = Math.round(size.width * o.dpr);
    const h = Math.round(size.height * o.dpr);
    const canvas = kept.spare && kept.spare.width === w && kept.spare.height === h ? kept.spare : kept.make(w, h);
    kept.spare = null;
    const lctx = canvas.getContext('2d');
    if (!lctx) {
      drawScene(ctx, scene, c, size, o);
      return true;
    }
    lctx.setTransform(1, 0, 0, 1, 0, 0);
    lctx.clearRect(0, 0, w, h);
    const job = { canvas, key, stop: new AbortController() };
    const started = startSlices(drawSceneSteps(lctx, scene, c, size, { ...o, layer: undefined }), { ms: kept.sliceMs, signal: job.stop.signal });
    if (started.done) {
      whole(kept, job);
      showPicture(ctx, canvas, o.dpr);
      return true;
    }
    kept.job = job;
    started.rest.then(
      () => {
        if (kept.job !== job) return;
        kept.job = null;
        whole(kept, job);
        kept.onWhole?.();
      },
      (e: unknown) => {
        if (!job.stop.signal.aborted) throw e;
      },
    );
  }
  standIn(ctx, kept.shown, c, size, o);
  return false;
}

function whole(kept: KeptPicture, job: { canvas: LayerCanvas; key: PictureKey }): void {
  kept.spare = kept.shown?.canvas ?? null;
  kept.shown = { canvas: job.canvas, key: job.key };
}

/** Stops the picture being drawn; its canvas is drawn on next. */
export function dropJob(kept: KeptPicture): void {
  if (!kept.job) return;
  kept.job.stop.abort();
  kept.spare = kept.job.canvas;
  kept.job = null;
}

/** Until the new picture is whole: the background, and over it the last whole picture where its world now is. */
function standIn(ctx: CanvasRenderingContext2D, shown: KeptPicture['shown'], c: Camera, size: Size, o: DrawOptions): void {
  ctx.setTransform(o.dpr, 0, 0, o.dpr, 0, 0);
  ctx.globalAlpha = 1;
  ctx.fillStyle = o.theme.background;
  ctx.fillRect(0, 0, size.width, size.height);
  if (shown && shown.key.theme === o.theme && shown.key.dpr === o.dpr) {
    const k = c.scale / shown.key.scale;
    ctx.setTransform(k, 0, 0, k, (c.x - shown.key.x * k) * o.dpr, (c.y - shown.key.y * k) * o.dpr);
    ctx.drawImage(shown.canvas as CanvasImageSource, 0, 0);
  }
  settle(ctx, o.dpr);
}
