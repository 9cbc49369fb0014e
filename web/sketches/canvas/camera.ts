/// `createCanvasView`: a drawing on a canvas and everything about looking at it: the canvas's size and pixel ratio,
/// one frame at a time, pan and zoom (d3-zoom, which alone holds the camera), fitting, animated reveals with history
/// entries, and hover, click and double-click told in the drawing's terms. It knows nothing about sketches.
import { select, type Selection } from 'd3-selection';
import { zoom as d3zoom, zoomIdentity, zoomTransform, type ZoomBehavior, type D3ZoomEvent } from 'd3-zoom';
import type { Pt, Rect } from '../scene';
import {
  cameraAt,
  clampCamera,
  fitCamera,
  movedBeyondClick,
  readableFit,
  sameCamera,
  SCALE_EXTENT,
  viewCentre,
  zoomedBy,
  type Camera,
  type Size,
} from './geometry';

const NO_CONTEXT = 'This browser gave us no 2D context, so there is nothing to draw the view on.';

export interface CanvasFocus {
  selectedId: string | null;
  hoveredId: string | null;
}

/** What the view asks of the drawing; every point is in CSS pixels from the canvas's top-left corner. */
interface SceneAdapter {
  draw(ctx: CanvasRenderingContext2D, camera: Camera, size: Size, dpr: number, focus: CanvasFocus): void;
  /** A world rectangle for an id, or for the whole drawing (null). */
  boundsOf(id: string | null): Rect | null;
  hitTest(point: Pt, camera: Camera): string | null;
  /** True when a press there belongs to the drawing (a box to drag, a handle) and must not pan. */
  claimDrag?(point: Pt, camera: Camera): boolean;
  /** True when the drawing handled a double-click on the id itself. */
  open?(id: string): boolean;
  /** A double-click on nothing. */
  openBackground?(point: Pt, camera: Camera): void;
}

interface CanvasViewOptions {
  fitPadding?: number;
  revealPadding?: number;
  /** The least scale a fit shrinks to (what keeps the drawing's text readable); 0 shows the whole drawing always. */
  fitMinScale?: number;
  onHover?(id: string | null): void;
  onSelect?(id: string | null): void;
}

export interface CanvasView {
  fit(): void;
  revealNode(id: string): void;
  setFocus(focus: CanvasFocus): void;
  requestFrame(): void;
  /** Zooms about the view's centre by the factor (above 1 in, below 1 out), within the scale limits. */
  zoomBy(factor: number): void;
  /**
   * Brings a world rectangle into view when any of it lies outside: the view widens to hold it with what it showed,
   * unless that would shrink it below the fit's least scale, when the rectangle is centred at the present scale.
   */
  bringIntoView(rect: Rect): void;
  /** The camera as d3-zoom holds it now. */
  camera(): Camera;
  destroy(): void;
}

/** How long a reveal animation runs (ms). */
const REVEAL_MS = 380;
const FOCUS_KEY = 'sketchFocus';
const CAMERA_KEY = 'sketchCamera';

interface Animation {
  from: Camera;
  to: Camera;
  start: number;
}

type HistoryState = Record<string, unknown>;
const stateOf = (): HistoryState => (typeof history.state === 'object' && history.state !== null ? (history.state as HistoryState) : {});

/** A stored camera that can be returned to: numeric scale, x, y, width and height. */
function storedCamera(v: unknown): (Camera & Size) | null {
  if (typeof v !== 'object' || v === null) return null;
  const r = v as Record<string, unknown>;
  const nums = ['scale', 'x', 'y', 'width', 'height'].every((k) => typeof r[k] === 'number' && Number.isFinite(r[k]));
  return nums ? (r as unknown as Camera & Size) : null;
}

/** The point of a mouse or single-touch event on the canvas, or null when it carries none. */
function eventPoint(canvas: HTMLCanvasElement, e: Event): Pt | null {
  const t = (e as TouchEvent).touches?.[0] ?? (e as TouchEvent).changedTouches?.[0];
  const src = t ?? (e as MouseEvent);
  if (typeof src.clientX !== 'number' || typeof src.clientY !== 'number') return null;
  const r = canvas.getBoundingClientRect();
  return { x: src.clientX - r.left - canvas.clientLeft, y: src.clientY - r.top - canvas.clientTop };
}

export function createCanvasView(canvas: HTMLCanvasElement, scene: SceneAdapter, options: CanvasViewOptions = {}): CanvasView {
  const ctx = canvas.getContext('2d');
  if (!ctx) throw new Error(NO_CONTEXT);
  // Touches belong to the pan-and-zoom behaviour, not to the page's scrolling.
  canvas.style.touchAction = 'none';
  const fitPadding = options.fitPadding ?? 0;
  const revealPadding = options.revealPadding ?? 0;
  const fitMinScale = options.fitMinScale ?? 0;

  let destroyed = false;
  let frame: number | null = null;
  let size: Size = { width: 0, height: 0 };
  let fitted = false;
  let pendingReveal: string | null = null;
  let animation: Animation | null = null;
  let focus: CanvasFocus = { selectedId: null, hoveredId: null };
  let hover: Pt | null = null;
  let down: Pt | null = null;

  const zoom: ZoomBehavior<HTMLCanvasElement, unknown> = d3zoom<HTMLCanvasElement, unknown>()
    .scaleExtent(SCALE_EXTENT)
    .filter((event: Event) => {
      const e = event as MouseEvent & TouchEvent;
      // d3's own filter: no Ctrl press other than a wheel, only the primary button.
      if ((e.ctrlKey && e.type !== 'wheel') || e.button) return false;
      if (e.type === 'wheel' || (e.touches && e.touches.length > 1)) return true;
      const p = eventPoint(canvas, e);
      return p === null || !scene.claimDrag?.(p, camera());
    });
  const sel: Selection<HTMLCanvasElement, unknown, null, undefined> = select(canvas);
  sel.call(zoom).on('dblclick.zoom', null);
  // d3 hands a transform set while a gesture is still live (a wheel settles for 150 ms) that gesture's event: only
  // changes not made here count as the person's.
  let settingCamera = false;
  zoom.on('zoom', (e: D3ZoomEvent<HTMLCanvasElement, unknown>) => {
    if (e.sourceEvent && !settingCamera) animation = null;
    requestFrame();
  });

  function camera(): Camera {
    const t = zoomTransform(canvas);
    return { scale: t.k, x: t.x, y: t.y };
  }
  // Sets the camera as is: the scale limits hold for gestures, and callers clamp where they must.
  function setCamera(c: Camera): void {
    settingCamera = true;
    try {
      zoom.transform(sel, zoomIdentity.translate(c.x, c.y).scale(c.scale));
    } finally {
      settingCamera = false;
    }
  }

  function measure(): Size {
    const r = canvas.getBoundingClientRect();
    size = { width: r.width, height: r.height };
    return size;
  }
  const sized = () => size.width > 0 && size.height > 0;

  function fitNow(): void {
    animation = null;
    setCamera(readableFit(scene.boundsOf(null), size, fitPadding, fitMinScale));
  }

  function animateTo(to: Camera): void {
    if (sameCamera(camera(), to)) {
      animation = null;
      setCamera(to);
    } else animation = { from: camera(), to, start: performance.now() };
  }

  function reveal(id: string): void {
    const bounds = scene.boundsOf(id);
    if (!bounds) return;
    animateTo(clampCamera(fitCamera(bounds, size, revealPadding), size));
  }

  function step(now: number): void {
    if (!animation) return;
    const { from, to, start } = animation;
    // A frame's time can be a little before the moment the animation was asked for.
    const t = Math.min(Math.max(now - start, 0) / REVEAL_MS, 1);
    const e = 1 - (1 - t) ** 3;
    const scale = from.scale * (to.scale / from.scale) ** e;
    const a = viewCentre(from, size);
    const b = viewCentre(to, size);
    const keep = animation;
    setCamera(cameraAt({ x: a.x + (b.x - a.x) * e, y: a.y + (b.y - a.y) * e }, scale, size));
    // Setting the camera may not stop this animation; a gesture in between would have.
    if (animation !== keep) return;
    if (t >= 1) animation = null;
    else requestFrame();
  }

  function draw(now: number): void {
    frame = null;
    if (destroyed) return;
    measure();
    if (!sized()) return;
    const dpr = window.devicePixelRatio || 1;
    const w = Math.round(size.width * dpr);
    const h = Math.round(size.height * dpr);
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== h) canvas.height = h;
    if (!fitted) {
      fitted = true;
      fitNow();
    }
    if (pendingReveal !== null) {
      const id = pendingReveal;
      pendingReveal = null;
      reveal(id);
    }
    step(now);
    // Whatever the camera changes above asked for is this frame.
    if (frame !== null && !animation) {
      cancelAnimationFrame(frame);
      frame = null;
    }
    scene.draw(ctx!, camera(), { ...size }, dpr, focus);
    options.onHover?.(hover ? scene.hitTest(hover, camera()) : null);
  }

  function requestFrame(): void {
    if (destroyed || frame !== null) return;
    frame = requestAnimationFrame(draw);
  }

  // Pointer input.
  const onPointerDown = (e: PointerEvent) => {
    down = { x: e.clientX, y: e.clientY };
  };
  const onPointerMove = (e: PointerEvent) => {
    hover = eventPoint(canvas, e);
    options.onHover?.(hover ? scene.hitTest(hover, camera()) : null);
  };
  const onPointerLeave = () => {
    hover = null;
    options.onHover?.(null);
  };
  const onClick = (e: MouseEvent) => {
    if (down && movedBeyondClick(e.clientX - down.x, e.clientY - down.y)) return;
    const p = eventPoint(canvas, e);
    options.onSelect?.(p ? scene.hitTest(p, camera()) : null);
  };
  const onDoubleClick = (e: MouseEvent) => {
    e.preventDefault();
    const p = eventPoint(canvas, e);
    if (!p) return;
    const id = scene.hitTest(p, camera());
    if (id === null) {
      scene.openBackground?.(p, camera());
      return;
    }
    if (scene.open?.(id)) return;
    measure();
    const c = camera();
    const state = stateOf();
    history.replaceState({ ...state, [CAMERA_KEY]: { ...c, ...size } }, '');
    if (state[FOCUS_KEY] !== id) history.pushState({ ...state, [FOCUS_KEY]: id, [CAMERA_KEY]: null }, '');
    reveal(id);
    requestFrame();
  };
  const onPopState = (e: PopStateEvent) => {
    measure();
    if (!sized()) return;
    const state = typeof e.state === 'object' && e.state !== null ? (e.state as HistoryState) : {};
    const stored = storedCamera(state[CAMERA_KEY]);
    pendingReveal = null;
    if (stored && stored.width === size.width && stored.height === size.height) animateTo(clampCamera(stored, size));
    else if (typeof state[FOCUS_KEY] === 'string') reveal(state[FOCUS_KEY]);
    else fitNow();
    requestFrame();
  };
  canvas.addEventListener('pointerdown', onPointerDown);
  canvas.addEventListener('pointermove', onPointerMove);
  canvas.addEventListener('pointerleave', onPointerLeave);
  canvas.addEventListener('click', onClick);
  canvas.addEventListener('dblclick', onDoubleClick);
  window.addEventListener('popstate', onPopState);

  // Size and pixel ratio.
  const resized = new ResizeObserver(() => requestFrame());
  resized.observe(canvas);
  let ratioQuery: MediaQueryList | null = null;
  const onRatio = () => {
    watchRatio();
    requestFrame();
  };
  function watchRatio(): void {
    ratioQuery?.removeEventListener('change', onRatio);
    ratioQuery = window.matchMedia(`(resolution: ${window.devicePixelRatio || 1}dppx)`);
    ratioQuery.addEventListener('change', onRatio);
  }
  watchRatio();

  requestFrame();

  return {
    fit() {
      measure();
      pendingReveal = null;
      if (sized()) {
        fitted = true;
        fitNow();
      }
      requestFrame();
    },
    revealNode(id) {
      if (!scene.boundsOf(id)) return;
      pendingReveal = id;
      requestFrame();
    },
    setFocus(next) {
      if (next.selectedId === focus.selectedId && next.hoveredId === focus.hoveredId) return;
      focus = { selectedId: next.selectedId, hoveredId: next.hoveredId };
      requestFrame();
    },
    requestFrame,
    zoomBy(factor) {
      measure();
      pendingReveal = null;
      animation = null;
      if (sized()) setCamera(zoomedBy(camera(), factor, size));
      requestFrame();
    },
    bringIntoView(rect) {
      measure();
      if (!sized() || !fitted) return;
      const c = camera();
      const seen = { x: -c.x / c.scale, y: -c.y / c.scale, w: size.width / c.scale, h: size.height / c.scale };
      const inside = rect.x >= seen.x && rect.y >= seen.y && rect.x + rect.w <= seen.x + seen.w && rect.y + rect.h <= seen.y + seen.h;
      if (inside) return;
      const x = Math.min(seen.x, rect.x);
      const y = Math.min(seen.y, rect.y);
      const both = { x, y, w: Math.max(seen.x + seen.w, rect.x + rect.w) - x, h: Math.max(seen.y + seen.h, rect.y + rect.h) - y };
      const wide = fitCamera(both, size, 0);
      const target =
        wide.scale >= Math.min(c.scale, fitMinScale) ? wide : cameraAt({ x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 }, c.scale, size);
      pendingReveal = null;
      animateTo(clampCamera(target, size));
      requestFrame();
    },
    camera,
    destroy() {
      if (destroyed) return;
      destroyed = true;
      if (frame !== null) cancelAnimationFrame(frame);
      frame = null;
      animation = null;
      resized.disconnect();
      ratioQuery?.removeEventListener('change', onRatio);
      canvas.removeEventListener('pointerdown', onPointerDown);
      canvas.removeEventListener('pointermove', onPointerMove);
      canvas.removeEventListener('pointerleave', onPointerLeave);
      canvas.removeEventListener('click', onClick);
      canvas.removeEventListener('dblclick', onDoubleClick);
      window.removeEventListener('popstate', onPopState);
      sel.on('.zoom', null);
    },
  };
}
