/// The sketch view's rules: what a comment is on and how its card says so, the badges over the canvas (links, counts
/// and "+"), and the question a Send asks.
import type { ContentComment } from '../library/content';
import { answerQuestion } from '../comments/rail';
import type { SketchDoc } from './format';
import { endsOf, type Target } from './edits';
import { DIAGRAM_ID, type SketchScene, type SketchTheme } from './scene';
import { readBoxLink } from './store';
import { arrowPlace, boxPlace, sketchPlace, type Badge, type BadgePlace } from './canvas/badges';

export type SketchAnchor = { kind: 'sketch' } | { kind: 'node'; id: string } | { kind: 'edge'; from: string; to: string };

const WHOLE_SKETCH = 'The whole sketch';
const NOT_DRAWN = 'No longer drawn';

/** One selected box or one selected arrow; anything else is the whole sketch. */
export function anchorOfSelection(selection: readonly Target[]): SketchAnchor {
  const only = selection.length === 1 ? selection[0]! : null;
  if (only?.kind === 'node') return { kind: 'node', id: only.id };
  if (only?.kind === 'edge') return { kind: 'edge', ...endsOf(only.id) };
  return { kind: 'sketch' };
}

/** A stored anchor when it is one a sketch can have; anything else counts as the whole sketch's. */
export function readAnchor(a: unknown): SketchAnchor {
  const r = typeof a === 'object' && a !== null ? (a as Record<string, unknown>) : {};
  if (r.kind === 'node' && typeof r.id === 'string') return { kind: 'node', id: r.id };
  if (r.kind === 'edge' && typeof r.from === 'string' && typeof r.to === 'string') return { kind: 'edge', from: r.from, to: r.to };
  return { kind: 'sketch' };
}

const labelOf = (doc: SketchDoc, id: string) => doc.nodes.find((n) => n.id === id)?.label ?? id;

export function isDrawn(doc: SketchDoc, a: SketchAnchor): boolean {
  if (a.kind === 'node') return doc.nodes.some((n) => n.id === a.id);
  if (a.kind === 'edge') return doc.edges.some((e) => e.from === a.from && e.to === a.to);
  return true;
}

function describeAnchor(doc: SketchDoc, a: SketchAnchor): string {
  if (a.kind === 'node') return labelOf(doc, a.id);
  if (a.kind === 'edge') return `${labelOf(doc, a.from)} → ${labelOf(doc, a.to)}`;
  return WHOLE_SKETCH;
}

/** The header of a comment card: "On" or "No longer drawn", then what it is on. */
export const anchorHeader = (doc: SketchDoc, a: SketchAnchor) => ({ head: isDrawn(doc, a) ? 'On' : NOT_DRAWN, line: describeAnchor(doc, a) });

export function sceneIdOfAnchor(a: SketchAnchor): string {
  if (a.kind === 'node') return a.id;
  return a.kind === 'edge' ? `${a.from}>${a.to}` : DIAGRAM_ID;
}

export const newCommentTitle = (doc: SketchDoc, a: SketchAnchor) => `Comment on ${describeAnchor(doc, a).toLowerCase()}`;

export const answerText = (ids: readonly string[], name: string) => answerQuestion(ids, `the sketch "${name}"`);

// ---- Badges ----

/** The target a comment anchor is on. */
export const anchorTarget = (a: SketchAnchor): Target =>
  a.kind === 'node' ? { kind: 'node', id: a.id } : a.kind === 'edge' ? { kind: 'edge', id: `${a.from}>${a.to}` } : { kind: 'diagram', id: '' };

/** Half a badge and its gap: the "+" sits this far right and up of a box's count. */
const BESIDE = 13;
/** World units further back along an arrow for the "+". */
const BACK_MORE = 22;

function standardPlace(scene: SketchScene, t: Target, theme: SketchTheme): BadgePlace | null {
  if (t.kind === 'node') {
    const b = scene.byId.get(t.id);
    return b ? boxPlace(b) : null;
  }
  if (t.kind === 'edge') {
    const arrow = scene.edges.find((e) => e.id === t.id);
    return arrow ? arrowPlace(arrow, theme) : null;
  }
  return t.kind === 'diagram' ? sketchPlace(scene) : null;
}

const LINK_BADGE = { fill: '#2c5688', ink: '#cfe8ff' };
const COUNT_BADGE = { fill: '#1f7fcc', ink: '#eaf2fa' };
const ADD_BADGE = { fill: '#1f4068', ink: '#a9c4dc' };

/** The view's badges in drawing order: links, comment counts, then "+" beside a lone selected box or arrow. */
export function sketchBadges(
  doc: SketchDoc,
  scene: SketchScene,
  comments: readonly ContentComment[],
  selection: readonly Target[],
  theme: SketchTheme,
): Badge[] {
  const out: Badge[] = [];
  for (const n of doc.nodes) {
    const link = readBoxLink(n.data);
    const b = scene.byId.get(n.id);
    if (link && b)
      out.push({
        target: { kind: 'node', id: n.id },
        sceneId: n.id,
        text: '↗',
        ...LINK_BADGE,
        place: { kind: 'corner', at: { x: b.x, y: b.y }, shift: { x: 0, y: 0 } },
        link,
      });
  }
  const counts = new Map<string, { anchor: SketchAnchor; n: number }>();
  for (const c of comments) {
    if (typeof c !== 'object' || c === null || c.resolved === true) continue;
    const anchor = readAnchor(c.anchor);
    const key = sceneIdOfAnchor(anchor);
    const had = counts.get(key);
    if (had) had.n++;
    else counts.set(key, { anchor, n: 1 });
  }
  for (const [sceneId, { anchor, n }] of counts) {
    if (!isDrawn(doc, anchor)) continue;
    const target = anchorTarget(anchor);
    const place = standardPlace(scene, target, theme);
    if (place) out.push({ target, sceneId, text: String(n), ...COUNT_BADGE, place });
  }
  const only = selection.length === 1 ? selection[0]! : null;
  if (only && (only.kind === 'node' || only.kind === 'edge')) {
    const place = standardPlace(scene, only, theme);
    if (place?.kind === 'corner')
      out.push({ target: only, sceneId: only.id, text: '+', ...ADD_BADGE, place: { ...place, shift: { x: BESIDE, y: -BESIDE } }, adds: true });
    else if (place)
      out.push({ target: only, sceneId: only.id, text: '+', ...ADD_BADGE, place: { ...place, back: place.back + BACK_MORE }, adds: true });
  }
  return out;
}
