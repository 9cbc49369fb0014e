/// A large picture laid out away from the window: in the app a worker runs the layout (its script is an entry of its
/// own, built from layoutWorker.ts) and sends back every box's corner; where there is no worker (Node) the layout
/// runs in the window in slices. Either way the corners are `layoutSketch`'s, and an abort drops the job. The
/// document goes to the worker as JSON text: one native call each side, where a cloned object is copied piece by
/// piece on the window's thread.
import type { Point, SketchDoc } from './format';
import { layoutSketchInSlices, layoutSketchSteps } from './layout';
import { errorMessage } from '../base/errors';

/** Lays out `doc` around the `placed` corners: every box's corner, reporting the share done from 0 to 1. */
export type LayOut = (
  doc: SketchDoc,
  placed: ReadonlyMap<string, Point>,
  characterWidth: number,
  progress: (done: number) => void,
  signal: AbortSignal,
) => Promise<Map<string, Point>>;

export interface LayoutRequest {
  /** `{ doc, placed }` as JSON: the document and the corners on screen as [id, corner] pairs. */
  text: string;
  characterWidth: number;
}

/** The request for a layout of `doc` around the `placed` corners. */
export const layoutRequest = (doc: SketchDoc, placed: ReadonlyMap<string, Point>, characterWidth: number): LayoutRequest => ({
  text: JSON.stringify({ doc, placed: [...placed] }),
  characterWidth,
});
/** From the worker: progress, then the corners in the document's box order (x, y pairs), or why it failed. */
export type LayoutReply = { done: number } | { corners: Float64Array } | { failed: string };

const aborted = () => new DOMException('The layout was dropped.', 'AbortError');

/** The worker's job: the layout to the end, each step reported (the window shows at most one per frame). */
export function runLayoutJob(request: LayoutRequest, post: (reply: LayoutReply, transfer?: Transferable[]) => void): void {
  let layout;
  let doc: SketchDoc;
  try {
    const sent = JSON.parse(request.text) as { doc: SketchDoc; placed: [string, Point][] };
    doc = sent.doc;
    const steps = layoutSketchSteps(doc, new Map(sent.placed), request.characterWidth);
    for (;;) {
      const s = steps.next();
      if (s.done) {
        layout = s.value;
        break;
      }
      post({ done: s.value });
    }
  } catch (e) {
    post({ failed: errorMessage(e) });
    return;
  }
  const at = new Map(layout.nodes.map((n) => [n.id, n]));
  const corners = new Float64Array(doc.nodes.length * 2);
  doc.nodes.forEach((n, i) => {
    const b = at.get(n.id)!;
    corners[2 * i] = b.x;
    corners[2 * i + 1] = b.y;
  });
  post({ corners }, [corners.buffer]);
}

/** The corners the worker sent, keyed by box id. */
export function cornersOf(doc: SketchDoc, flat: Float64Array): Map<string, Point> {
  const out = new Map<string, Point>();
  doc.nodes.forEach((n, i) => out.set(n.id, { x: flat[2 * i]!, y: flat[2 * i + 1]! }));
  return out;
}

/** In the window, a slice at a time. */
export const layoutInSlices: LayOut = async (doc, placed, characterWidth, progress, signal) => {
  const layout = await layoutSketchInSlices(doc, placed, characterWidth, progress, signal);
  if (signal.aborted) throw aborted();
  return new Map(layout.nodes.map((n) => [n.id, { x: n.x, y: n.y }]));
};

declare const __MORVEX_SKETCH_WORKER__: string | undefined;
/** The worker's script as served; absent from bundles built without it (Node). */
const workerScript = typeof __MORVEX_SKETCH_WORKER__ === 'undefined' ? null : __MORVEX_SKETCH_WORKER__;

/** In a worker of its own, ended when the job is done or dropped. */
export function layoutInWorker(script: string): LayOut {
  return (doc, placed, characterWidth, progress, signal) =>
    new Promise((resolve, reject) => {
      if (signal.aborted) return reject(aborted());
      const worker = new Worker(script);
      // Steps come in bursts: the window hears the latest once a frame.
      let latest = 0;
      let frame = 0;
      const end = () => {
        worker.terminate();
        if (frame) cancelAnimationFrame(frame);
        signal.removeEventListener('abort', drop);
      };
      const drop = () => {
        end();
        reject(aborted());
      };
      signal.addEventListener('abort', drop);
      worker.onmessage = (e: MessageEvent<LayoutReply>) => {
        const reply = e.data;
        if ('done' in reply) {
          latest = reply.done;
          frame ||= requestAnimationFrame(() => {
            frame = 0;
            progress(latest);
          });
          return;
        }
        end();
        if ('corners' in reply) resolve(cornersOf(doc, reply.corners));
        else reject(new Error(reply.failed));
      };
      worker.onerror = (e) => {
        end();
        reject(new Error(e.message || 'The layout worker could not start.'));
      };
      worker.postMessage(layoutRequest(doc, placed, characterWidth));
    });
}

/**
 * A large picture's layout: in a worker running `script` where the page can start one; else, or when the worker
 * fails, in slices.
 */
export function layoutAway(script: string | null): LayOut {
  return async (doc, placed, characterWidth, progress, signal) => {
    if (script === null || typeof Worker !== 'function') return layoutInSlices(doc, placed, characterWidth, progress, signal);
    try {
      return await layoutInWorker(script)(doc, placed, characterWidth, progress, signal);
    } catch (e) {
      if (signal.aborted) throw e;
      console.warn(`The sketch was laid out in the window: ${errorMessage(e)}`);
      return layoutInSlices(doc, placed, characterWidth, progress, signal);
    }
  };
}

/** The window's way: the worker the build made. */
export const layoutOffThread = layoutAway(workerScript);
