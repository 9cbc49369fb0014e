/// Badges over a sketch: small pills the host puts on boxes, arrows or the whole sketch (links, comment counts, "+"),
/// where they sit on screen, and drawing them.
import type { SceneArrow, SceneBox, SceneTarget, SketchScene, SketchTheme, Pt, Rect } from '../scene';
import type { BoxLink } from '../store';
import { arrowLine, toScreen, type Camera } from './geometry';

/** Where a badge sits: a world corner shifted by screen pixels, or on an arrow, `back` world units before its middle. */
export type BadgePlace = { kind: 'corner'; at: Pt; shift: Pt } | { kind: 'arrow'; arrow: SceneArrow; back: number };

export interface Badge {
  target: SceneTarget;
  /** What pressing it concerns. */
  sceneId: string;
  text: string;
  fill: string;
  ink: string;
  place: BadgePlace;
  link?: BoxLink;
  /** The badge that starts a new comment. */
  adds?: boolean;
}

const BADGE_H = 18;
const BADGE_PAD = 5;
const BADGE_FONT = 10;
const BADGE_GAP = 4;
const ARROW_FONT = 11;

/** A box's standard place: its top-right corner. */
export const boxPlace = (box: SceneBox): BadgePlace => ({ kind: 'corner', at: { x: box.x + box.w, y: box.y }, shift: { x: 0, y: 0 } });

/** An arrow's standard place: back by half its label's extent along it (world units), so the badge clears the label. */
export function arrowPlace(arrow: SceneArrow, theme: SketchTheme): BadgePlace {
  const [p, q] = arrow.points;
  const dx = q.x - p.x;
  const dy = q.y - p.y;
  const length = Math.hypot(dx, dy);
  const n = arrow.label?.length ?? 0;
  const back = n && length ? (Math.abs(dx) * n * ARROW_FONT * theme.characterWidth + Math.abs(dy) * ARROW_FONT) / length / 2 : 0;
  return { kind: 'arrow', arrow, back };
}

/** The whole sketch's place: the top-right corner of the scene's bounds, 13 px out; none without bounds. */
export function sketchPlace(scene: SketchScene): BadgePlace | null {
  const b = scene.bounds;
  if (!b) return null;
  const out = BADGE_H / 2 + BADGE_GAP;
  return { kind: 'corner', at: { x: b.x + b.w, y: b.y }, shift: { x: out, y: -out } };
}

/** The badge's centre on screen, or null on an arrow too short to be drawn. */
function badgeCentre(place: BadgePlace, c: Camera): Pt | null {
  if (place.kind === 'corner') {
    const p = toScreen(c, place.at);
    return { x: p.x + place.shift.x, y: p.y + place.shift.y };
  }
  const line = arrowLine(place.arrow, c);
  if (!line) return null;
  const back = Math.min(place.back * c.scale + BADGE_H / 2 + BADGE_GAP, line.span / 4);
  return { x: (line.a.x + line.b.x) / 2 - line.ux * back, y: (line.a.y + line.b.y) / 2 - line.uy * back };
}

const badgeWidth = (text: string, theme: SketchTheme) => Math.max(BADGE_H, text.length * BADGE_FONT * theme.dataCharacterWidth + 2 * BADGE_PAD);

/** The pill's screen rectangle, or null when it has no place on screen. */
export function badgeRect(badge: Badge, c: Camera, theme: SketchTheme): Rect | null {
  const centre = badgeCentre(badge.place, c);
  if (!centre) return null;
  const w = badgeWidth(badge.text, theme);
  return { x: centre.x - w / 2, y: centre.y - BADGE_H / 2, w, h: BADGE_H };
}

/** Draws the badges in list order over what is there. */
export function drawBadges(ctx: CanvasRenderingContext2D, badges: readonly Badge[], c: Camera, theme: SketchTheme): void {
  if (!badges.length) return;
  ctx.globalAlpha = 1;
  ctx.setLineDash([]);
  ctx.lineWidth = 1.5;
  ctx.strokeStyle = theme.background;
  ctx.font = `500 ${BADGE_FONT}px ${theme.dataFamily}`;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (const badge of badges) {
    const r = badgeRect(badge, c, theme);
    if (!r) continue;
    ctx.beginPath();
    ctx.roundRect(r.x, r.y, r.w, r.h, 3);
    ctx.fillStyle = badge.fill;
    ctx.fill();
    ctx.stroke();
    ctx.fillStyle = badge.ink;
    ctx.fillText(badge.text, r.x + r.w / 2, r.y + r.h / 2);
  }
}
