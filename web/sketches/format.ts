/// The sketch file: its document type, the word lists, and the strict reader every sketch the window loads or is
/// handed to write goes through. Failures are one sentence; nothing is repaired but what the rules drop.
import { isSlug } from '../base/names';
import { isObject } from '../base/objects';
import { runInSlices, runSteps, STEP_EVERY, type Steps } from '../base/steps';

// The sketch modules still being written take it from here.
export { isObject };

export const COLORS = ['red', 'orange', 'yellow', 'green', 'teal', 'blue', 'purple', 'pink'] as const;
export const LINES = ['solid', 'dashed', 'dotted'] as const;
export const HEADS = ['end', 'both', 'none'] as const;
export type Color = (typeof COLORS)[number];

export interface SketchNode {
  id: string;
  label: string;
  data?: unknown;
  color?: Color;
  group?: string;
}
export interface SketchEdge {
  from: string;
  to: string;
  label?: string;
  data?: unknown;
  color?: Color;
  line?: (typeof LINES)[number];
  heads?: (typeof HEADS)[number];
}
export interface SketchGroup {
  id: string;
  label: string;
  data?: unknown;
  color?: Color;
}
export interface Point {
  x: number;
  y: number;
}
export interface SketchDoc {
  version: 1;
  name: string;
  title: string;
  rev: number;
  nodes: SketchNode[];
  edges: SketchEdge[];
  groups: SketchGroup[];
  positions: Record<string, Point>;
}

export const emptySketch = (name: string, title: string): SketchDoc => ({
  version: 1,
  name,
  title,
  rev: 0,
  nodes: [],
  edges: [],
  groups: [],
  positions: {},
});

/** The kind of a JSON value as sentences name it. */
export function kindOf(v: unknown): string {
  if (v === null) return 'null';
  if (Array.isArray(v)) return 'a list';
  switch (typeof v) {
    case 'boolean':
      return 'a boolean';
    case 'number':
      return 'a number';
    case 'string':
      return 'a string';
    default:
      return 'an object';
  }
}

/** "one of `a`, `b`, `c`" */
export const oneOf = (words: readonly string[]) => `one of ${words.map((w) => `\`${w}\``).join(', ')}`;
export const missing = (field: string, expected: string) => `\`${field}\` is missing: it must be ${expected}.`;
export const wrongType = (field: string, expected: string, v: unknown) => `\`${field}\` must be ${expected}, not ${kindOf(v)}.`;
export const badPlace = (field: string, v: unknown) => `\`${field}\` must be { x, y } with both finite numbers, not ${kindOf(v)}.`;

/** An own entry of a record; ids like `constructor` must never reach Object's prototype. */
export const own = <V>(record: Readonly<Record<string, V>>, key: string): V | undefined => (Object.hasOwn(record, key) ? record[key] : undefined);

/** A place read from a value, or null when it is not { x, y } with both finite numbers. */
export function placeOf(v: unknown): Point | null {
  if (!isObject(v) || typeof v.x !== 'number' || typeof v.y !== 'number' || !Number.isFinite(v.x) || !Number.isFinite(v.y)) return null;
  return { x: v.x, y: v.y };
}

class Refused extends Error {}

const fail = (text: string): never => {
  throw new Refused(text);
};

function str(o: Record<string, unknown>, key: string, field: string): string {
  if (!Object.hasOwn(o, key)) fail(missing(field, 'a string'));
  const v = o[key];
  if (typeof v !== 'string') fail(wrongType(field, 'a string', v));
  return v as string;
}

function slug(o: Record<string, unknown>, key: string, field: string): string {
  const v = str(o, key, field);
  if (!isSlug(v)) fail(`\`${field}\` is \`${v}\`, which is not a slug: lower-case letters, digits and dashes.`);
  return v;
}

function word<W extends string>(o: Record<string, unknown>, key: string, field: string, words: readonly W[]): W | undefined {
  const v = o[key];
  if (!Object.hasOwn(o, key) || v === null) return undefined;
  if (typeof v !== 'string' || !(words as readonly string[]).includes(v)) fail(wrongType(field, oneOf(words), v));
  return v as W;
}

function list(o: Record<string, unknown>, key: string): unknown[] {
  if (!Object.hasOwn(o, key)) fail(missing(key, 'a list'));
  if (!Array.isArray(o[key])) fail(wrongType(key, 'a list', o[key]));
  return o[key] as unknown[];
}

function element(v: unknown, field: string): Record<string, unknown> {
  if (!isObject(v)) fail(wrongType(field, 'an object', v));
  return v as Record<string, unknown>;
}

function* readSketchValue(v: unknown): Steps<SketchDoc> {
  if (!isObject(v)) return fail(`A sketch is a JSON object, not ${kindOf(v)}.`);
  if (!Object.hasOwn(v, 'version')) fail('This is not a sketch: it has no `version`.');
  if (v.version !== 1) fail(`This sketch is version ${JSON.stringify(v.version)}, and only version 1 can be read.`);
  const name = slug(v, 'name', 'name');
  const title = str(v, 'title', 'title');
  if (!Object.hasOwn(v, 'rev')) fail(missing('rev', 'a whole number, zero or more'));
  const rev = v.rev;
  if (typeof rev !== 'number' || !Number.isInteger(rev) || rev < 0) {
    // A negative or fractional number is still named as a number.
    fail(wrongType('rev', 'a whole number, zero or more', rev));
  }

  // The share done: every element of the three lists and every position counts one.
  const size = (x: unknown) => (Array.isArray(x) ? x.length : isObject(x) ? Object.keys(x).length : 0);
  const total = size(v.groups) + size(v.nodes) + size(v.edges) + size(v.positions) || 1;
  let done = 0;

  const groups: SketchGroup[] = [];
  const groupAt = new Map<string, number>();
  for (const [i, g] of list(v, 'groups').entries()) {
    if (++done % STEP_EVERY === 0) yield done / total;
    const at = `groups[${i}]`;
    const o = element(g, at);
    const id = slug(o, 'id', `${at}.id`);
    const earlier = groupAt.get(id);
    if (earlier !== undefined) fail(`\`${at}.id\` is \`${id}\`, which \`groups[${earlier}]\` already uses.`);
    groupAt.set(id, i);
    const out: SketchGroup = { id, label: str(o, 'label', `${at}.label`) };
    if (o.data !== undefined && o.data !== null) out.data = o.data;
    const color = word(o, 'color', `${at}.color`, COLORS);
    if (color) out.color = color;
    groups.push(out);
  }

  const nodes: SketchNode[] = [];
  const nodeAt = new Map<string, number>();
  for (const [i, n] of list(v, 'nodes').entries()) {
    if (++done % STEP_EVERY === 0) yield done / total;
    const at = `nodes[${i}]`;
    const o = element(n, at);
    const id = slug(o, 'id', `${at}.id`);
    const earlier = nodeAt.get(id);
    if (earlier !== undefined) fail(`\`${at}.id\` is \`${id}\`, which \`nodes[${earlier}]\` already uses.`);
    nodeAt.set(id, i);
    const out: SketchNode = { id, label: str(o, 'label', `${at}.label`) };
    if (o.data !== undefined && o.data !== null) out.data = o.data;
    const color = word(o, 'color', `${at}.color`, COLORS);
    if (color) out.color = color;
    if (Object.hasOwn(o, 'group')) {
      const group = str(o, 'group', `${at}.group`);
      if (!groupAt.has(group)) fail(`\`${at}.group\` is \`${group}\`, and there is no group with that id.`);
      out.group = group;
    }
    nodes.push(out);
  }

  const edges: SketchEdge[] = [];
  const pairAt = new Map<string, number>();
  for (const [i, e] of list(v, 'edges').entries()) {
    if (++done % STEP_EVERY === 0) yield done / total;
    const at = `edges[${i}]`;
    const o = element(e, at);
    const from = str(o, 'from', `${at}.from`);
    const to = str(o, 'to', `${at}.to`);
    if (!nodeAt.has(from)) fail(`\`${at}.from\` is \`${from}\`, and there is no node with that id.`);
    if (!nodeAt.has(to)) fail(`\`${at}.to\` is \`${to}\`, and there is no node with that id.`);
    if (from === to) fail(`\`${at}\` joins \`${from}\` to itself.`);
    const pair = `${from}\n${to}`;
    const earlier = pairAt.get(pair);
    if (earlier !== undefined)
      fail(`\`${at}\` joins \`${from}\` to \`${to}\` again: there is one edge per ordered pair, and \`edges[${earlier}]\` is it.`);
    pairAt.set(pair, i);
    const out: SketchEdge = { from, to };
    if (Object.hasOwn(o, 'label')) out.label = str(o, 'label', `${at}.label`);
    if (o.data !== undefined && o.data !== null) out.data = o.data;
    const color = word(o, 'color', `${at}.color`, COLORS);
    if (color) out.color = color;
    const line = word(o, 'line', `${at}.line`, LINES);
    if (line) out.line = line;
    const heads = word(o, 'heads', `${at}.heads`, HEADS);
    if (heads) out.heads = heads;
    edges.push(out);
  }

  if (!Object.hasOwn(v, 'positions')) fail(missing('positions', 'an object'));
  if (!isObject(v.positions)) fail(wrongType('positions', 'an object', v.positions));
  const positions: Record<string, Point> = {};
  for (const [id, p] of Object.entries(v.positions as Record<string, unknown>)) {
    if (++done % STEP_EVERY === 0) yield done / total;
    if (!nodeAt.has(id)) continue;
    const place = placeOf(p);
    if (!place) fail(badPlace(`positions.${id}`, p));
    positions[id] = place!;
  }
  return { version: 1, name, title, rev: rev as number, nodes, edges, groups, positions };
}

/** `parseSketch` as steps. */
function* parseSketchSteps(value: unknown): Steps<SketchDoc> {
  try {
    return yield* readSketchValue(value);
  } catch (e) {
    if (e instanceof Refused) throw new Error(e.message);
    throw e;
  }
}

/** A parsed JSON value as a sketch document in canonical form; throws the one sentence saying why it is not one. */
export const parseSketch = (value: unknown): SketchDoc => runSteps(parseSketchSteps(value));

/** `parseSketch` in slices, so that reading a huge sketch lets the window answer. */
export const parseSketchInSlices = (value: unknown): Promise<SketchDoc> => runInSlices(parseSketchSteps(value));

/** The file's text of a document: two-space indent and one newline. */
export const sketchText = (doc: SketchDoc) => JSON.stringify(doc, null, 2) + '\n';
