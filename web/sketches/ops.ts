/// The op engine: every change to a sketch, the human's or an agent's, as a list of ops applied all or nothing to a
/// copy of the document. The sentences match the MCP server's trial of the same ops, except where noted.
import { isObject } from '../base/objects';
import { isSlug, slugify } from '../base/names';
import {
  COLORS,
  HEADS,
  LINES,
  badPlace,
  kindOf,
  missing,
  oneOf,
  own,
  placeOf,
  wrongType,
  type Point,
  type SketchDoc,
  type SketchEdge,
  type SketchGroup,
  type SketchNode,
} from './format';

export type Flow = 'left-to-right' | 'top-to-bottom';
const FLOWS: readonly Flow[] = ['left-to-right', 'top-to-bottom'];
export interface ArrangeOptions {
  flow: Flow;
  spacing?: number;
  keep?: string[];
}
type ArrangeFn = (doc: SketchDoc, options: ArrangeOptions) => Map<string, Point>;

/** The twelve ops with their fields, in the order sentences list them. */
const OPS: readonly [string, readonly string[]][] = [
  ['set_title', ['title']],
  ['add_node', ['id', 'label', 'data', 'color', 'group']],
  ['update_node', ['id', 'label', 'data', 'color', 'group']],
  ['remove_node', ['id']],
  ['add_edge', ['from', 'to', 'label', 'data', 'color', 'line', 'heads']],
  ['update_edge', ['from', 'to', 'label', 'data', 'color', 'line', 'heads']],
  ['remove_edge', ['from', 'to']],
  ['add_group', ['id', 'label', 'data', 'color']],
  ['update_group', ['id', 'label', 'data', 'color']],
  ['remove_group', ['id']],
  ['move', ['positions']],
  ['arrange', ['flow', 'spacing', 'keep']],
];
const FIELDS = new Map(OPS);

/** "a, b and c" */
function listOf(words: readonly string[], joining: 'and' | 'or'): string {
  if (words.length <= 1) return words.join('');
  return `${words.slice(0, -1).join(', ')} ${joining} ${words[words.length - 1]}`;
}

const OPERATIONS = `The operations are ${listOf(
  OPS.map(([name]) => name),
  'and',
)}.`;

/** The failure of one op of a list: its place, its name when it is a known operation, and the reason. */
class DocOpError extends Error {
  override name = 'DocOpError';
  constructor(
    readonly index: number,
    readonly op: string | null,
    readonly reason: string,
  ) {
    super(op === null ? `op ${index}: ${reason}` : `op ${index} (${op}): ${reason}`);
  }
}

class Reason extends Error {}
const fail = (text: string): never => {
  throw new Reason(text);
};

type Op = Record<string, unknown>;
const has = (op: Op, key: string) => Object.hasOwn(op, key);

function stringField(op: Op, key: string): string {
  if (!has(op, key)) fail(missing(key, 'a string'));
  if (typeof op[key] !== 'string') fail(wrongType(key, 'a string', op[key]));
  return op[key] as string;
}

function optionalString(op: Op, key: string): string | undefined {
  return has(op, key) ? stringField(op, key) : undefined;
}

/** Absent: unchanged; null: remove; a string: set. */
function clearableString(op: Op, key: string): string | null | undefined {
  if (!has(op, key)) return undefined;
  const v = op[key];
  if (v === null || typeof v === 'string') return v;
  return fail(`\`${key}\` must be a string, or null to remove it, not ${kindOf(v)}.`);
}

function newId(op: Op, taken: readonly string[]): string {
  const id = stringField(op, 'id');
  if (!isSlug(id)) fail(`\`${id}\` cannot be an id: ids are lower-case letters, digits and dashes, and never change. Try \`${slugify(id, taken)}\`.`);
  return id;
}

function somethingToChange(op: Op, keys: readonly string[], nouns: readonly string[]): void {
  if (!keys.some((k) => has(op, k))) fail(`there is nothing to change. Give it ${listOf(nouns, 'or')}.`);
}

function setNamed<R extends object>(record: R, op: Op, key: string, words: readonly string[], update: boolean): void {
  if (!has(op, key)) return;
  const v = op[key];
  const r = record as Record<string, unknown>;
  if (v === null && update) {
    delete r[key];
    return;
  }
  if (typeof v === 'string' && words.includes(v)) {
    r[key] = v;
    return;
  }
  fail(`\`${key}\` must be ${oneOf(words)}${update ? ', or null to remove it' : ''}, not ${kindOf(v)}.`);
}

function setData<R extends { data?: unknown }>(record: R, op: Op): void {
  if (!has(op, 'data')) return;
  if (op.data === null) delete record.data;
  else record.data = op.data;
}

interface Work {
  doc: SketchDoc;
  arrange?: ArrangeFn;
}

function nodeIndex(w: Work, id: string): number {
  const i = w.doc.nodes.findIndex((n) => n.id === id);
  if (i < 0) fail(`there is no node \`${id}\`. Add it first, or check the id.`);
  return i;
}
function groupIndex(w: Work, id: string): number {
  const i = w.doc.groups.findIndex((g) => g.id === id);
  if (i < 0) fail(`there is no group \`${id}\`. Add it with add_group first, or check the id.`);
  return i;
}
function edgeIndex(w: Work, from: string, to: string): number {
  const i = w.doc.edges.findIndex((e) => e.from === from && e.to === to);
  if (i >= 0) return i;
  if (w.doc.edges.some((e) => e.from === to && e.to === from))
    fail(`there is no edge from \`${from}\` to \`${to}\`, but there is one from \`${to}\` to \`${from}\`. Check the direction.`);
  return fail(`there is no edge from \`${from}\` to \`${to}\`. Add it with add_edge first, or check the ids.`);
}

const NODE_NOUNS = ['a label', 'data', 'a color', 'a group'];
const EDGE_NOUNS = ['a label', 'data', 'a color', 'a line', 'heads'];
const GROUP_NOUNS = ['a label', 'data', 'a color'];
const PLACES = 'an object from node id to { x, y } with both finite numbers';

const ACTIONS: Record<string, (w: Work, op: Op) => void> = {
  set_title(w, op) {
    w.doc.title = stringField(op, 'title');
  },
  add_node(w, op) {
    const id = newId(
      op,
      w.doc.nodes.map((n) => n.id),
    );
    if (w.doc.nodes.some((n) => n.id === id)) fail(`there is already a node \`${id}\`. Pick another id, or change that one with update_node.`);
    const node: SketchNode = { id, label: stringField(op, 'label') };
    if (has(op, 'data') && op.data !== null) node.data = op.data;
    setNamed(node, op, 'color', COLORS, false);
    const group = optionalString(op, 'group');
    if (group !== undefined) {
      groupIndex(w, group);
      node.group = group;
    }
    w.doc.nodes.push(node);
  },
  update_node(w, op) {
    const i = nodeIndex(w, stringField(op, 'id'));
    somethingToChange(op, ['label', 'data', 'color', 'group'], NODE_NOUNS);
    const node: SketchNode = { ...w.doc.nodes[i]! };
    const label = optionalString(op, 'label');
    if (label !== undefined) node.label = label;
    setData(node, op);
    setNamed(node, op, 'color', COLORS, true);
    const group = clearableString(op, 'group');
    if (group === null) delete node.group;
    else if (group !== undefined) {
      groupIndex(w, group);
      node.group = group;
    }
    w.doc.nodes[i] = ordered.node(node);
  },
  remove_node(w, op) {
    const id = stringField(op, 'id');
    nodeIndex(w, id);
    w.doc.nodes = w.doc.nodes.filter((n) => n.id !== id);
    w.doc.edges = w.doc.edges.filter((e) => e.from !== id && e.to !== id);
    delete w.doc.positions[id];
  },
  add_edge(w, op) {
    const from = stringField(op, 'from');
    const to = stringField(op, 'to');
    nodeIndex(w, from);
    nodeIndex(w, to);
    if (from === to) fail(`an edge cannot join \`${from}\` to itself. Draw it between two different nodes.`);
    if (w.doc.edges.some((e) => e.from === from && e.to === to))
      fail(`there is already an edge from \`${from}\` to \`${to}\`. There is one per ordered pair, so change its label with update_edge instead.`);
    const edge: SketchEdge = { from, to };
    const label = optionalString(op, 'label');
    if (label !== undefined) edge.label = label;
    if (has(op, 'data') && op.data !== null) edge.data = op.data;
    setNamed(edge, op, 'color', COLORS, false);
    setNamed(edge, op, 'line', LINES, false);
    setNamed(edge, op, 'heads', HEADS, false);
    w.doc.edges.push(edge);
  },
  update_edge(w, op) {
    const i = edgeIndex(w, stringField(op, 'from'), stringField(op, 'to'));
    somethingToChange(op, ['label', 'data', 'color', 'line', 'heads'], EDGE_NOUNS);
    const edge: SketchEdge = { ...w.doc.edges[i]! };
    const label = clearableString(op, 'label');
    if (label === null) delete edge.label;
    else if (label !== undefined) edge.label = label;
    setData(edge, op);
    setNamed(edge, op, 'color', COLORS, true);
    setNamed(edge, op, 'line', LINES, true);
    setNamed(edge, op, 'heads', HEADS, true);
    w.doc.edges[i] = ordered.edge(edge);
  },
  remove_edge(w, op) {
    const i = edgeIndex(w, stringField(op, 'from'), stringField(op, 'to'));
    w.doc.edges = w.doc.edges.filter((_, j) => j !== i);
  },
  add_group(w, op) {
    const id = newId(
      op,
      w.doc.groups.map((g) => g.id),
    );
    if (w.doc.groups.some((g) => g.id === id)) fail(`there is already a group \`${id}\`. Pick another id, or rename that one with update_group.`);
    const group: SketchGroup = { id, label: stringField(op, 'label') };
    if (has(op, 'data') && op.data !== null) group.data = op.data;
    setNamed(group, op, 'color', COLORS, false);
    w.doc.groups.push(group);
  },
  update_group(w, op) {
    const i = groupIndex(w, stringField(op, 'id'));
    somethingToChange(op, ['label', 'data', 'color'], GROUP_NOUNS);
    const group: SketchGroup = { ...w.doc.groups[i]! };
    const label = optionalString(op, 'label');
    if (label !== undefined) group.label = label;
    setData(group, op);
    setNamed(group, op, 'color', COLORS, true);
    w.doc.groups[i] = ordered.group(group);
  },
  remove_group(w, op) {
    const id = stringField(op, 'id');
    groupIndex(w, id);
    w.doc.groups = w.doc.groups.filter((g) => g.id !== id);
    w.doc.nodes = w.doc.nodes.map((n) => {
      if (n.group !== id) return n;
      const { group: _g, ...rest } = n;
      return rest;
    });
  },
  move(w, op) {
    if (!has(op, 'positions')) fail(missing('positions', PLACES));
    if (!isObject(op.positions)) fail(wrongType('positions', PLACES, op.positions));
    const entries = Object.entries(op.positions as Record<string, unknown>);
    const places: [string, Point][] = entries.map(([id, v]) => [id, placeOf(v) ?? fail(badPlace(`positions.${id}`, v))]);
    const ids = new Set(w.doc.nodes.map((n) => n.id));
    for (const [id, p] of places) if (ids.has(id)) w.doc.positions[id] = p;
  },
  arrange(w, op) {
    const flows = FLOWS.map((f) => `"${f}"`).join(' or ');
    if (!has(op, 'flow')) fail(missing('flow', flows));
    if (typeof op.flow !== 'string' || !(FLOWS as readonly string[]).includes(op.flow)) fail(wrongType('flow', flows, op.flow));
    const options: ArrangeOptions = { flow: op.flow as Flow };
    if (has(op, 'spacing')) {
      const s = op.spacing;
      if (typeof s !== 'number' || !Number.isFinite(s) || s < 16 || s > 320) fail(`\`spacing\` must be a number from 16 to 320, not ${kindOf(s)}.`);
      options.spacing = s as number;
    }
    if (has(op, 'keep')) {
      const k = op.keep;
      if (!Array.isArray(k) || !k.every((x) => typeof x === 'string')) return fail(`\`keep\` must be a list of node ids, not ${kindOf(k)}.`);
      const keep = [...new Set(k as string[])];
      for (const id of keep) {
        nodeIndex(w, id);
        if (!own(w.doc.positions, id))
          fail(`\`${id}\` has no place yet, so there is nothing to keep. Leave it out of keep, or place it with move first.`);
      }
      options.keep = keep;
    }
    if (!w.arrange) return fail('this writer cannot arrange the boxes. Place them with move instead.');
    const corners = w.arrange(w.doc, options);
    const kept = new Set(options.keep ?? []);
    for (const n of w.doc.nodes) {
      const c = corners.get(n.id);
      if (!kept.has(n.id) && c) w.doc.positions[n.id] = { x: c.x, y: c.y };
    }
  },
};

// Records rebuilt in the file's key order after a change.
const pick = <R extends object>(r: R, keys: readonly string[]): R => {
  const out: Record<string, unknown> = {};
  for (const k of keys) if (Object.hasOwn(r, k) && (r as Record<string, unknown>)[k] !== undefined) out[k] = (r as Record<string, unknown>)[k];
  return out as R;
};
const ordered = {
  node: (n: SketchNode) => pick(n, ['id', 'label', 'data', 'color', 'group']),
  edge: (e: SketchEdge) => pick(e, ['from', 'to', 'label', 'data', 'color', 'line', 'heads']),
  group: (g: SketchGroup) => pick(g, ['id', 'label', 'data', 'color']),
};

/**
 * The document after the ops, all or nothing; the caller's document is never changed. A failing op throws a
 * `DocOpError`; a fault of the arrange function passes through as it is.
 */
export function applySketchOps(doc: SketchDoc, ops: readonly unknown[], options: { arrange?: ArrangeFn } = {}): SketchDoc {
  const w: Work = {
    doc: { ...doc, nodes: [...doc.nodes], edges: [...doc.edges], groups: [...doc.groups], positions: { ...doc.positions } },
    arrange: options.arrange,
  };
  ops.forEach((raw, index) => {
    if (!isObject(raw)) throw new DocOpError(index, null, `an op must be an object with an \`op\` field saying what to do, not ${kindOf(raw)}.`);
    if (!has(raw, 'op')) throw new DocOpError(index, null, `\`op\` is missing: it must be the name of an operation. ${OPERATIONS}`);
    const name = raw.op;
    if (typeof name !== 'string') throw new DocOpError(index, null, `\`op\` must be the name of an operation, not ${kindOf(name)}. ${OPERATIONS}`);
    const fields = FIELDS.get(name);
    if (!fields) throw new DocOpError(index, null, `\`${name}\` is not an operation. ${OPERATIONS}`);
    try {
      for (const key of Object.keys(raw)) {
        if (key !== 'op' && !fields.includes(key)) fail(`\`${key}\` is not a field of ${name}. Its fields are ${listOf(fields, 'and')}.`);
      }
      ACTIONS[name]!(w, raw);
    } catch (e) {
      if (e instanceof Reason) throw new DocOpError(index, name, e.message);
      throw e;
    }
  });
  return w.doc;
}
