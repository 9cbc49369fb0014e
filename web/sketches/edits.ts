/// What the editor's gestures and the toolbar turn into: the op lists for a sketch's model, the common look of a
/// selection, and a failed op's message made fit for the status line.
import { slugify } from '../base/names';
import type { Color, HEADS, LINES, Point, SketchDoc, SketchEdge } from './format';
import { boxSize, type SceneTarget, type SketchScene } from './scene';

export type Line = (typeof LINES)[number];
export type Heads = (typeof HEADS)[number];

export type Target = SceneTarget;

/** An arrow target's two ends. */
export function endsOf(id: string): { from: string; to: string } {
  const at = id.indexOf('>');
  return { from: id.slice(0, at), to: id.slice(at + 1) };
}

type Op = Record<string, unknown>;
export interface Built {
  ops: Op[];
  /** The id of the box or region the ops make. */
  id?: string;
}

const nodeOf = (doc: SketchDoc, id: string) => doc.nodes.find((n) => n.id === id);
const groupOf = (doc: SketchDoc, id: string) => doc.groups.find((g) => g.id === id);
const edgeOf = (doc: SketchDoc, id: string): SketchEdge | undefined => {
  const { from, to } = endsOf(id);
  return doc.edges.find((e) => e.from === from && e.to === to);
};

/** A new box named by the text, centred on the point; every box of the picture gets its corner written too. */
export function addBox(doc: SketchDoc, scene: SketchScene, text: string, point: Point, characterWidth: number): Built | null {
  const label = text.trim();
  if (!label) return null;
  const id = slugify(
    label,
    doc.nodes.map((n) => n.id),
  );
  const size = boxSize(label, characterWidth);
  const positions: Record<string, Point> = {};
  for (const b of scene.nodes) positions[b.id] = { x: b.x, y: b.y };
  positions[id] = { x: Math.round(point.x - size.w / 2), y: Math.round(point.y - size.h / 2) };
  return {
    ops: [
      { op: 'add_node', id, label },
      { op: 'move', positions },
    ],
    id,
  };
}

export function addConnectedBox(doc: SketchDoc, scene: SketchScene, from: string, text: string, point: Point, characterWidth: number): Built | null {
  const made = addBox(doc, scene, text, point, characterWidth);
  if (!made) return null;
  return { ops: [...made.ops, { op: 'add_edge', from, to: made.id }], id: made.id };
}

export function renameBox(doc: SketchDoc, id: string, text: string): Built | null {
  const label = text.trim();
  if (!label || nodeOf(doc, id)?.label === label) return null;
  return { ops: [{ op: 'update_node', id, label }] };
}

export function connect(doc: SketchDoc, from: string, to: string | null | undefined): Built | null {
  if (!to || to === from || doc.edges.some((e) => e.from === from && e.to === to)) return null;
  return { ops: [{ op: 'add_edge', from, to }] };
}

export function group(doc: SketchDoc, boxes: readonly string[], name: string): Built | null {
  const label = name.trim();
  if (!label || boxes.length === 0) return null;
  const id = slugify(
    label,
    doc.groups.map((g) => g.id),
  );
  return { ops: [{ op: 'add_group', id, label }, ...boxes.map((b) => ({ op: 'update_node', id: b, group: id }))], id };
}

export function joinGroup(doc: SketchDoc, boxes: readonly string[], groupId: string): Built | null {
  const moving = boxes.filter((b) => nodeOf(doc, b)?.group !== groupId);
  if (!moving.length) return null;
  return { ops: moving.map((b) => ({ op: 'update_node', id: b, group: groupId })) };
}

export function renameGroup(doc: SketchDoc, id: string, text: string): Built | null {
  const label = text.trim();
  if (!label || groupOf(doc, id)?.label === label) return null;
  return { ops: [{ op: 'update_group', id, label }] };
}

export function labelArrow(doc: SketchDoc, id: string, text: string): Built | null {
  const label = text.trim();
  if (label === (edgeOf(doc, id)?.label ?? '')) return null;
  return { ops: [{ op: 'update_edge', ...endsOf(id), label: label || null }] };
}

export function colour(doc: SketchDoc, targets: readonly Target[], color: Color | null): Built | null {
  const ops: Op[] = [];
  for (const t of targets) {
    if (t.kind === 'node') {
      const n = nodeOf(doc, t.id);
      if (n && (n.color ?? null) !== color) ops.push({ op: 'update_node', id: t.id, color });
    } else if (t.kind === 'group') {
      const g = groupOf(doc, t.id);
      if (g && (g.color ?? null) !== color) ops.push({ op: 'update_group', id: t.id, color });
    } else if (t.kind === 'edge') {
      const e = edgeOf(doc, t.id);
      if (e && (e.color ?? null) !== color) ops.push({ op: 'update_edge', ...endsOf(t.id), color });
    }
  }
  return ops.length ? { ops } : null;
}

const arrowsOf = (doc: SketchDoc, targets: readonly Target[]) =>
  targets.flatMap((t) => {
    const e = t.kind === 'edge' ? edgeOf(doc, t.id) : undefined;
    return e ? [e] : [];
  });

export function lineOrHeads(doc: SketchDoc, targets: readonly Target[], style: { line?: Line; heads?: Heads }): Built | null {
  const ops: Op[] = [];
  for (const e of arrowsOf(doc, targets)) {
    const op: Op = { op: 'update_edge', from: e.from, to: e.to };
    if (style.line !== undefined && style.line !== (e.line ?? 'solid')) op.line = style.line === 'solid' ? null : style.line;
    if (style.heads !== undefined && style.heads !== (e.heads ?? 'end')) op.heads = style.heads === 'end' ? null : style.heads;
    if ('line' in op || 'heads' in op) ops.push(op);
  }
  return ops.length ? { ops } : null;
}

export function resetLook(doc: SketchDoc, targets: readonly Target[]): Built | null {
  const ops: Op[] = [];
  for (const t of targets) {
    if (t.kind === 'node' && nodeOf(doc, t.id)?.color) ops.push({ op: 'update_node', id: t.id, color: null });
    else if (t.kind === 'group' && groupOf(doc, t.id)?.color) ops.push({ op: 'update_group', id: t.id, color: null });
    else if (t.kind === 'edge') {
      const e = edgeOf(doc, t.id);
      if (!e) continue;
      const op: Op = { op: 'update_edge', from: e.from, to: e.to };
      if (e.color) op.color = null;
      if (e.line && e.line !== 'solid') op.line = null;
      if (e.heads && e.heads !== 'end') op.heads = null;
      if (Object.keys(op).length > 3) ops.push(op);
    }
  }
  return ops.length ? { ops } : null;
}

/** Arrows between two removed boxes go with the boxes, so only the others are removed by name. */
export function remove(doc: SketchDoc, targets: readonly Target[]): Built | null {
  const boxes = new Set(targets.filter((t) => t.kind === 'node' && nodeOf(doc, t.id)).map((t) => t.id));
  const ops: Op[] = [];
  for (const e of arrowsOf(doc, targets)) if (!boxes.has(e.from) && !boxes.has(e.to)) ops.push({ op: 'remove_edge', from: e.from, to: e.to });
  for (const id of boxes) ops.push({ op: 'remove_node', id });
  for (const t of targets) if (t.kind === 'group' && groupOf(doc, t.id)) ops.push({ op: 'remove_group', id: t.id });
  return ops.length ? { ops } : null;
}

/** The one colour every selected thing that exists shares (null for none); undefined when they differ or none exists. */
export function commonColour(doc: SketchDoc, targets: readonly Target[]): Color | null | undefined {
  let out: Color | null | undefined;
  let seen = false;
  for (const t of targets) {
    const rec = t.kind === 'node' ? nodeOf(doc, t.id) : t.kind === 'group' ? groupOf(doc, t.id) : t.kind === 'edge' ? edgeOf(doc, t.id) : undefined;
    if (!rec) continue;
    const c = rec.color ?? null;
    if (seen && c !== out) return undefined;
    out = c;
    seen = true;
  }
  return out;
}

/** The selected arrows' shared line and heads (each undefined when mixed); null when no arrow is selected. */
export function commonStyle(doc: SketchDoc, targets: readonly Target[]): { line: Line | undefined; heads: Heads | undefined } | null {
  const arrows = arrowsOf(doc, targets);
  if (!arrows.length) return null;
  const one = <T>(values: T[]) => (values.every((v) => v === values[0]) ? values[0] : undefined);
  return { line: one(arrows.map((e) => e.line ?? 'solid')), heads: one(arrows.map((e) => e.heads ?? 'end')) };
}

/** A failed op's message for the human: "op 2 (add_edge): " and the like dropped, the first letter upper-cased. */
export function cleanMessage(message: string): string {
  const rest = message.replace(/^op \d+(?: \([^)]*\))?: /, '');
  return rest.charAt(0).toUpperCase() + rest.slice(1);
}
