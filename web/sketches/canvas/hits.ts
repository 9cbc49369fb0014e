/// What lies under a screen point: boxes, region bands, arrows, badges and connect handles, and the editor's hit in
/// its order. Pure; edges count as inside.
import type { Pt, Rect, SceneArrow, SceneBox, SceneRegion, SketchScene, SketchTheme } from '../scene';
import { badgeRect, type Badge } from './badges';
import { arrowLine, screenRect, type Camera } from './geometry';

/** How near (px) a point must be to an arrow's line to hit it. */
const ARROW_REACH = 6;
/** How near (px) a point must be to a handle's centre to hit it. */
const HANDLE_REACH = 9;
/** Boxes lower than this on screen (px) show no connect handle. */
const HANDLE_MIN_HEIGHT = 14;

const holds = (r: Rect, p: Pt) => p.x >= r.x && p.x <= r.x + r.w && p.y >= r.y && p.y <= r.y + r.h;

/** The box drawn on top at the point. */
export function boxAt(scene: SketchScene, c: Camera, p: Pt): SceneBox | null {
  for (let i = scene.nodes.length - 1; i >= 0; i--) if (holds(screenRect(c, scene.nodes[i]!), p)) return scene.nodes[i]!;
  return null;
}

/** The last region whose label band holds the point; the rest of a region is not hittable. */
export function bandAt(scene: SketchScene, c: Camera, p: Pt): SceneRegion | null {
  for (let i = scene.regions.length - 1; i >= 0; i--) {
    const r = scene.regions[i]!;
    if (holds(screenRect(c, { x: r.x, y: r.y, w: r.w, h: r.band }), p)) return r;
  }
  return null;
}

/** Distance from p to the segment a–b, the projection clamped to its ends. */
function segmentDistance(p: Pt, a: Pt, b: Pt): number {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const t = Math.max(0, Math.min(1, ((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy)));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

/** The arrow nearest the point within 6 px (as drawn, parallel ones shifted); on a tie the later one. */
export function arrowNear(scene: SketchScene, c: Camera, p: Pt): SceneArrow | null {
  let best: SceneArrow | null = null;
  let bestDistance = ARROW_REACH;
  for (const arrow of scene.edges) {
    const line = arrowLine(arrow, c);
    if (!line) continue;
    const d = segmentDistance(p, line.a, line.b);
    if (d <= bestDistance) {
      best = arrow;
      bestDistance = d;
    }
  }
  return best;
}

/** The badge drawn on top at the point. */
export function badgeAt(badges: readonly Badge[], c: Camera, p: Pt, theme: SketchTheme): Badge | null {
  for (let i = badges.length - 1; i >= 0; i--) {
    const r = badgeRect(badges[i]!, c, theme);
    if (r && holds(r, p)) return badges[i]!;
  }
  return null;
}

/** The centre of a box's connect handle on screen (the middle of its right edge), or null when the box is too low to show one. */
export function handleCentre(box: SceneBox, c: Camera): Pt | null {
  const r = screenRect(c, box);
  return r.h >= HANDLE_MIN_HEIGHT ? { x: r.x + r.w, y: r.y + r.h / 2 } : null;
}

/** Among `boxes` (those showing handles), the last whose handle centre is within 9 px of the point. */
export function handleAt(boxes: readonly SceneBox[], c: Camera, p: Pt): SceneBox | null {
  for (let i = boxes.length - 1; i >= 0; i--) {
    const h = handleCentre(boxes[i]!, c);
    if (h && Math.hypot(p.x - h.x, p.y - h.y) <= HANDLE_REACH) return boxes[i]!;
  }
  return null;
}

/** The box a connect drag from `from` would end on: none over nothing, over `from` itself, or where the arrow exists. */
export function connectTarget(scene: SketchScene, from: string, c: Camera, p: Pt): SceneBox | null {
  const box = boxAt(scene, c, p);
  if (!box || box.id === from) return null;
  return scene.edges.some((e) => e.from === from && e.to === box.id) ? null : box;
}

/** What a press at a point meets, in the editor's order: a handle, a badge, a box, a region band, an arrow. */
export type SceneHit =
  | { kind: 'handle'; id: string; grabs: true; box: SceneBox }
  | { kind: 'badge'; id: string; grabs: false; badge: Badge }
  | { kind: 'box'; id: string; grabs: true }
  | { kind: 'band'; id: string; grabs: true }
  | { kind: 'arrow'; id: string; grabs: false };

/** The hit at a screen point; `handles` are the boxes that show connect handles just now. */
export function sceneHit(
  scene: SketchScene,
  badges: readonly Badge[],
  handles: readonly SceneBox[],
  c: Camera,
  p: Pt,
  theme: SketchTheme,
): SceneHit | null {
  const handle = handleAt(handles, c, p);
  if (handle) return { kind: 'handle', id: handle.id, grabs: true, box: handle };
  const badge = badgeAt(badges, c, p, theme);
  if (badge) return { kind: 'badge', id: badge.sceneId, grabs: false, badge };
  const box = boxAt(scene, c, p);
  if (box) return { kind: 'box', id: box.id, grabs: true };
  const band = bandAt(scene, c, p);
  if (band) return { kind: 'band', id: band.id, grabs: true };
  const arrow = arrowNear(scene, c, p);
  if (arrow) return { kind: 'arrow', id: arrow.id, grabs: false };
  return null;
}
