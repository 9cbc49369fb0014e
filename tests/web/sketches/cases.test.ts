// Every web outcome of the shared sketch fixture: the file reader and the op engine against the same table the MCP
// server's validator and trial run.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { parseSketch, type SketchDoc } from '../../../web/sketches/format';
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
