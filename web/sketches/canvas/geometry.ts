/// The canvas's geometry: the camera between world and screen, fitting a rectangle into view, an arrow's screen
/// segment, label cutting and the click tolerance. Pure; the drawing, the hit tests and the camera all use it.
import type { Pt, Rect, SceneArrow } from '../scene';

/** Screen point = world point × scale + (x, y), in CSS pixels from the canvas's top-left corner. */
export interface Camera {
  scale: number;
  x: number;
  y: number;
}
export interface Size {
  width: number;
  height: number;
}

/** The zoom every gesture, reveal and history move stays within; a fit may go beyond it. */
export const SCALE_EXTENT: [number, number] = [0.02, 2000];
/** A press whose pointer went further than this (|dx| + |dy|, px) is a pan or a drag, not a click. */
const CLICK_TOLERANCE = 4;

export const toScreen = (c: Camera, p: Pt): Pt => ({ x: p.x * c.scale + c.x, y: p.y * c.scale + c.y });
export const toWorld = (c: Camera, p: Pt): Pt => ({ x: (p.x - c.x) / c.scale, y: (p.y - c.y) / c.scale });
export const screenRect = (c: Camera, r: Rect): Rect => ({ x: r.x * c.scale + c.x, y: r.y * c.scale + c.y, w: r.w * c.scale, h: r.h * c.scale });
export const worldRect = (c: Camera, r: Rect): Rect => ({ x: (r.x - c.x) / c.scale, y: (r.y - c.y) / c.scale, w: r.w / c.scale, h: r.h / c.scale });

/** True when a pointer that went (dx, dy) since its press has gone beyond a click. */
export const movedBeyondClick = (dx: number, dy: number) => Math.abs(dx) + Math.abs(dy) > CLICK_TOLERANCE;

/** The camera that shows `rect` whole and centred in `size` with `padding` around it; {1, 0, 0} without a rectangle. */
export function fitCamera(rect: Rect | null, size: Size, padding: number): Camera {
  if (!rect) return { scale: 1, x: 0, y: 0 };
  const roomW = Math.max(size.width - 2 * padding, 0);
  const roomH = Math.max(size.height - 2 * padding, 0);
  let scale = Infinity;
  if (rect.w) scale = Math.min(scale, roomW / rect.w);
  if (rect.h) scale = Math.min(scale, roomH / rect.h);
  if (!Number.isFinite(scale) || !(scale > 0)) scale = 1;
  return { scale, x: size.width / 2 - scale * (rect.x + rect.w / 2), y: size.height / 2 - scale * (rect.y + rect.h / 2) };
}

/**
 * `fitCamera`, but never below `least`: a drawing too large to show whole at that scale is centred at it instead, and
 * the rest is panned to.
 */
export function readableFit(rect: Rect | null, size: Size, padding: number, least: number): Camera {
  const fitted = fitCamera(rect, size, padding);
  if (!rect || fitted.scale >= least) return fitted;
  return cameraAt({ x: rect.x + rect.w / 2, y: rect.y + rect.h / 2 }, least, size);
}

/** The camera zoomed by `factor` about the view's centre, within the scale limits. */
export const zoomedBy = (c: Camera, factor: number, size: Size): Camera => clampCamera(cameraAt(viewCentre(c, size), c.scale * factor, size), size);

/** The world point at the view's centre. */
export const viewCentre = (c: Camera, size: Size): Pt => ({ x: (size.width / 2 - c.x) / c.scale, y: (size.height / 2 - c.y) / c.scale });

/** The camera that shows `centre` (world) at the view's centre at `scale`. */
export const cameraAt = (centre: Pt, scale: number, size: Size): Camera => ({
  scale,
  x: size.width / 2 - scale * centre.x,
  y: size.height / 2 - scale * centre.y,
});

/** A camera within the scale limits; the world point at the view's centre stays where it was. */
export function clampCamera(c: Camera, size: Size): Camera {
  const scale = Math.min(SCALE_EXTENT[1], Math.max(SCALE_EXTENT[0], c.scale));
  return scale === c.scale ? c : cameraAt(viewCentre(c, size), scale, size);
}

/** Two cameras that show the same: scale within 0.000001, x and y within half a pixel. */
export const sameCamera = (a: Camera, b: Camera) => Math.abs(a.scale - b.scale) <= 1e-6 && Math.abs(a.x - b.x) <= 0.5 && Math.abs(a.y - b.y) <= 0.5;

/** An arrow as drawn: its screen ends (a parallel arrow shifted 5 px to its right), unit direction and length. */
export interface ArrowLine {
  a: Pt;
  b: Pt;
  ux: number;
  uy: number;
  span: number;
}
const PARALLEL_SHIFT = 5;

/** The arrow's screen segment, or null for a zero-length arrow (neither drawn nor hit). */
export function arrowLine(arrow: SceneArrow, c: Camera): ArrowLine | null {
  const a = toScreen(c, arrow.points[0]);
  const b = toScreen(c, arrow.points[1]);
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const span = Math.hypot(dx, dy);
  if (!(span > 0)) return null;
  const ux = dx / span;
  const uy = dy / span;
  if (arrow.parallel) {
    const sx = -uy * PARALLEL_SHIFT;
    const sy = ux * PARALLEL_SHIFT;
    a.x += sx;
    a.y += sy;
    b.x += sx;
    b.y += sy;
  }
  return { a, b, ux, uy, span };
}

const LINE_BREAK = /[\n\r\u0085\u2028\u2029\t\v\f]/g;

/**
 * The part of a label that fits `room` pixels at `fontSize` (characters × size × width, never measured): whole, or
 * its first k − 1 characters and "…", or "" when fewer than two characters fit. Line breaks show as spaces; a cut
 * never splits a surrogate pair.
 */
export function fitLabel(label: string, room: number, fontSize: number, characterWidth: number): string {
  const k = Math.min(Math.floor(room / (fontSize * characterWidth)), label.length);
  let out: string;
  if (k >= label.length) out = label;
  else if (k < 2) return '';
  else {
    let end = k - 1;
    const last = label.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
    out = label.slice(0, end) + '…';
  }
  return out.replace(LINE_BREAK, ' ');
}
