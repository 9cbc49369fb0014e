// Every web outcome of the shared sketch fixture: the file reader and the op engine against the same table the MCP
// server's validator and trial run.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { parseSketch, parseSketchInSlices, type SketchDoc } from '../../../web/sketches/format';
import { applySketchOps } from '../../../web/sketches/ops';
import { arrangeSketch } from '../../../web/sketches/layout';

type Outcome = { error: string } | { result: unknown } | { same: true } | { ok: true };
interface Case {
  name: string;
  sketch?: unknown;
  ops?: unknown[];
  mcp: Outcome;
  web: Outcome;
}
const fixture = JSON.parse(readFileSync(join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures', 'sketch_cases.json'), 'utf8')) as {
  base: unknown;
  validate: Case[];
  ops: Case[];
};

function check(c: Case, run: () => SketchDoc, input: Record<string, unknown>): void {
  let got: SketchDoc;
  try {
    got = run();
  } catch (e) {
    assert.ok('error' in c.web, `${c.name}: failed with ${(e as Error).message}`);
    assert.equal((e as Error).message, c.web.error, c.name);
    return;
  }
  assert.ok(!('error' in c.web), `${c.name}: succeeded, expected ${JSON.stringify(c.web)}`);
  if ('result' in c.web) assert.deepEqual(got, c.web.result, c.name);
  if ('same' in c.web) assert.deepEqual(got, { version: input.version, rev: input.rev, ...(c.mcp as { result: object }).result }, c.name);
  // The document written is the canonical form: reading it again changes nothing.
  assert.deepEqual(parseSketch(JSON.parse(JSON.stringify(got))), got, c.name);
}

test('the reader gives every web outcome of the fixture', () => {
  for (const c of fixture.validate) check(c, () => parseSketch(c.sketch), c.sketch as Record<string, unknown>);
});

/** What a reader made of a value: the document, or the sentence it failed with. */
const outcome = async (read: () => SketchDoc | Promise<SketchDoc>) => {
  try {
    return { doc: await read() };
  } catch (e) {
    return { error: (e as Error).message };
  }
};

test('the reader in slices gives what the reader at once gives: every fixture case, and a huge sketch whose fault comes last', async () => {
  for (const c of fixture.validate)
    assert.deepEqual(await outcome(() => parseSketchInSlices(c.sketch)), await outcome(() => parseSketch(c.sketch)), c.name);
  const n = 30000;
  const huge = {
    version: 1,
    name: 'huge',
    title: 'Huge',
    rev: 2,
    nodes: Array.from({ length: n }, (_, i) => ({ id: `n${i}`, label: `Box ${i}`, ...(i % 7 ? {} : { color: 'teal', group: 'g' }) })),
    edges: Array.from({ length: n - 1 }, (_, i) => ({ from: `n${i}`, to: `n${i + 1}`, ...(i % 5 ? {} : { label: 'calls', line: 'dashed' }) })),
    groups: [{ id: 'g', label: 'G' }],
    positions: Object.fromEntries(Array.from({ length: n }, (_, i) => [`n${i}`, { x: i, y: -i }])),
  };
  const faults: [string, (v: typeof huge) => unknown][] = [
    ['sound', (v) => v],
    ['an arrow to no box, last', (v) => ({ ...v, edges: [...v.edges, { from: 'n0', to: 'nowhere' }] })],
    [
      'a position that is no place, last',
      (v) => {
        const { n1: _, ...rest } = v.positions;
        return { ...v, positions: { ...rest, n1: { x: 'far' } } };
      },
    ],
  ];
  for (const [what, make] of faults) {
    const value = make(huge);
    assert.deepEqual(await outcome(() => parseSketchInSlices(value)), await outcome(() => parseSketch(value)), what);
  }
});

test('the op engine gives every web outcome of the fixture, and never changes the document it is given', () => {
  for (const c of fixture.ops) {
    const input = (c.sketch ?? fixture.base) as Record<string, unknown>;
    let before = '';
    let doc: SketchDoc | null = null;
    check(
      c,
      () => {
        doc = parseSketch(input);
        before = JSON.stringify(doc);
        return applySketchOps(doc, c.ops!, { arrange: (d, o) => arrangeSketch(d, o) });
      },
      input,
    );
    if (doc) assert.equal(JSON.stringify(doc), before, c.name);
  }
});

test('ids that are names of built-in object properties are ids like any other', () => {
  const doc = parseSketch({
    version: 1,
    name: 's',
    title: 'S',
    rev: 0,
    nodes: [{ id: 'a', label: 'A' }],
    edges: [],
    groups: [],
    positions: JSON.parse('{"__proto__": {"x": 1, "y": 2}, "toString": {"x": 1, "y": 2}}'),
  });
  assert.deepEqual(doc.positions, {});
  const cases: [unknown[], string][] = [
    [[{ op: 'update_node', id: 'constructor', label: 'x' }], 'op 0 (update_node): there is no node `constructor`. Add it first, or check the id.'],
    [
      [{ op: 'arrange', flow: 'left-to-right', keep: ['a'] }],
      'op 0 (arrange): `a` has no place yet, so there is nothing to keep. Leave it out of keep, or place it with move first.',
    ],
    [
      [{ op: 'update_edge', from: 'constructor', to: 'a', label: 'x' }],
      'op 0 (update_edge): there is no edge from `constructor` to `a`. Add it with add_edge first, or check the ids.',
    ],
  ];
  for (const [ops, want] of cases) assert.throws(() => applySketchOps(doc, ops), { message: want });
  const added = applySketchOps(
    doc,
    [
      { op: 'add_node', id: 'constructor', label: 'C' },
      { op: 'move', positions: { constructor: { x: 3, y: 4 } } },
      { op: 'arrange', flow: 'top-to-bottom', keep: ['constructor'] },
    ],
    { arrange: (d, o) => arrangeSketch(d, o) },
  );
  assert.deepEqual(added.positions.constructor, { x: 3, y: 4 });
  assert.ok(Object.hasOwn(added.positions, 'a'));
});
