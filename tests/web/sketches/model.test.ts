// The picture model against a fake host write that answers when the test says: drags, deferred documents, conflicts
// made again once, failed position writes, and a large sketch laid out in slices.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { parseSketch, type SketchDoc } from '../../../web/sketches/format';
import { applySketchOps } from '../../../web/sketches/ops';
import { createSketchModel, POSITIONS_FAILED, type ModelOptions } from '../../../web/sketches/model';
import { StaleRevError } from '../../../web/sketches/store';
import { nextTurn } from '../../../web/base/steps';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const fixture = JSON.parse(readFileSync(join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures', 'sketch_cases.json'), 'utf8')) as {
  base: { positions: object };
};

const doc = (rev: number, extra: { id: string; label: string }[] = []): SketchDoc =>
  parseSketch({
    version: 1,
    name: 'flow',
    title: 'Flow',
    rev,
    nodes: [{ id: 'a', label: 'A' }, { id: 'b', label: 'B' }, ...extra],
    edges: [{ from: 'a', to: 'b' }],
    groups: [],
    positions: { a: { x: 0, y: 0 }, b: { x: 100, y: 0 } },
  });

/** A file the fake host keeps, and writes that wait until the test lets them finish. */
function fakeHost(start: SketchDoc) {
  let file = start;
  const writes: { ops: unknown[]; rev: number }[] = [];
  const waiting: (() => void)[] = [];
  let hold = true;
  const errors: (string | null)[] = [];
  let fail: Error | null = null;
  const options: ModelOptions = {
    async write(ops, rev) {
      writes.push({ ops, rev });
      if (hold) await new Promise<void>((r) => waiting.push(r));
      if (fail) throw fail;
      if (rev !== file.rev) throw new StaleRevError(file, rev);
      file = { ...applySketchOps(file, ops), rev: file.rev + 1 };
      return file;
    },
    onPicture: () => {},
    onDocument: () => {},
    onWriteError: (m) => void errors.push(m),
  };
  return {
    options,
    writes,
    errors,
    file: () => file,
    setFile: (d: SketchDoc) => void (file = d),
    finish: () => waiting.splice(0).forEach((r) => r()),
    release: (on: boolean) => void (hold = !on),
    failWith: (e: Error | null) => void (fail = e),
  };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

test('three drags during one write make two writes, the second with the latest corners', async () => {
  const h = fakeHost(doc(0));
  const m = createSketchModel(doc(0), h.options);
  assert.ok(m.grab(['a']));
  m.dragBy(10.4, 0);
  const first = m.release();
  await tick();
  assert.equal(h.writes.length, 1);
  for (const dx of [20, 30]) {
    m.grab(['a']);
    m.dragBy(dx, 5);
    void m.release();
  }
  h.release(true);
  h.finish();
  await first;
  await tick();
  await tick();
  assert.equal(h.writes.length, 2);
  assert.deepEqual(
    h.writes.map((w) => w.rev),
    [0, 1],
  );
  assert.deepEqual((h.writes[1]!.ops[0] as { positions: unknown }).positions, { a: { x: 60, y: 10 }, b: { x: 100, y: 0 } });
  assert.deepEqual(h.file().positions.a, { x: 60, y: 10 });
  assert.equal(m.doc().rev, 2);
});

test('a grab that never moves writes nothing; a grab of nothing is refused', async () => {
  const h = fakeHost(doc(0));
  const m = createSketchModel(doc(0), h.options);
  assert.equal(m.grab(['ghost']), false);
  assert.ok(m.grab(['a']));
  assert.equal(m.grab(['b']), false, 'one drag at a time');
  m.dragBy(0, 0);
  await m.release();
  assert.equal(h.writes.length, 0);
});

test('a document received mid-drag shows on release, with the dragged boxes where the human left them', async () => {
  const h = fakeHost(doc(0));
  h.release(true);
  const m = createSketchModel(doc(0), h.options);
  m.grab(['a']);
  m.dragBy(0, 50);
  // An agent's edit lands: a new box, and the file's rev moves on.
  const agent = doc(1, [{ id: 'c', label: 'C' }]);
  h.setFile(agent);
  m.receive(agent);
  assert.equal(m.doc().rev, 0, 'not shown during the drag');
  assert.ok(!m.scene().byId.has('c'));
  await m.release();
  assert.ok(m.scene().byId.has('c'));
  assert.deepEqual(m.picture().placed.get('a'), { x: 0, y: 50 });
  assert.deepEqual(
    h.writes.map((w) => w.rev),
    [1],
  );
  assert.deepEqual(h.file().positions.a, { x: 0, y: 50 });
  assert.ok(h.file().positions.c, 'the new box gets its place in the write');
});

test('a position write meeting a newer file is made again once on it; a failure shows until a write succeeds', async () => {
  const h = fakeHost(doc(0));
  h.release(true);
  const m = createSketchModel(doc(0), h.options);
  h.setFile(doc(3));
  m.grab(['b']);
  m.dragBy(5, 5);
  await m.release();
  assert.deepEqual(
    h.writes.map((w) => w.rev),
    [0, 3],
  );
  assert.equal(m.doc().rev, 4);
  assert.deepEqual(m.doc().positions.b, { x: 105, y: 5 });

  h.failWith(new Error('disk full'));
  m.grab(['b']);
  m.dragBy(1, 0);
  await m.release();
  assert.deepEqual(h.errors, [`${POSITIONS_FAILED}disk full`]);
  assert.deepEqual(m.picture().placed.get('b'), { x: 106, y: 5 }, 'the boxes stay where the human put them');
  h.failWith(null);
  m.grab(['b']);
  m.dragBy(1, 0);
  await m.release();
  assert.deepEqual(h.errors, [`${POSITIONS_FAILED}disk full`, null]);
  assert.equal(h.file().positions.b!.x, 107);
});

test('edits: rebuilt once on a newer document; a second conflict fails; no ops writes nothing', async () => {
  const h = fakeHost(doc(0));
  h.release(true);
  const m = createSketchModel(doc(0), h.options);
  h.setFile(doc(2));
  const seen: number[] = [];
  const written = await m.edit((d) => (seen.push(d.rev), [{ op: 'set_title', title: `at ${d.rev}` }]));
  assert.deepEqual(seen, [0, 2]);
  assert.equal(written!.title, 'at 2');
  assert.equal(await m.edit(() => []), null);
  const writes = h.writes.length;
  // The file moves on before every attempt.
  const real = h.options.write;
  h.options.write = async (ops, rev) => {
    h.setFile({ ...h.file(), rev: h.file().rev + 1 });
    return real(ops, rev);
  };
  await assert.rejects(m.send({ op: 'set_title', title: 'x' }), StaleRevError);
  assert.equal(h.writes.length, writes + 2);
});

test('a sketch too large to lay out at once draws its picture after slices, reporting progress', async () => {
  const n = 300;
  const big = parseSketch({
    version: 1,
    name: 'big',
    title: 'Big',
    rev: 0,
    nodes: Array.from({ length: n }, (_, i) => ({ id: `n${i}`, label: `Box ${i}` })),
    edges: [],
    groups: [],
    positions: {},
  });
  const shares: (number | null)[] = [];
  let pictures = 0;
  const m = createSketchModel(big, { ...fakeHost(big).options, onPicture: () => pictures++, onProgress: (d) => shares.push(d), slicedFrom: 100 });
  assert.equal(m.scene().nodes.length, 0, 'nothing laid out before the first slice');
  let answered = 0;
  const timer = setInterval(() => answered++, 0);
  await m.ready();
  clearInterval(timer);
  assert.equal(m.scene().nodes.length, n);
  assert.ok(answered > 0, 'other work ran between the slices');
  assert.equal(shares.at(-1), null);
  assert.ok(shares.length > 2);
  assert.equal(pictures, 1);
});

test('a large layout under way is dropped by a newer document and by dispose; only the latest picture is drawn', async () => {
  const n = 300;
  const big = (rev: number, label = 'Box') =>
    parseSketch({
      version: 1,
      name: 'big',
      title: 'Big',
      rev,
      nodes: Array.from({ length: n }, (_, i) => ({ id: `n${i}`, label: `${label} ${i}` })),
      edges: [],
      groups: [],
      positions: {},
    });
  // Layouts that finish when the test says, each at its own corner.
  const jobs: { doc: SketchDoc; signal: AbortSignal; finish: () => void }[] = [];
  const layOut: ModelOptions['layOut'] = (d, _placed, _cw, _progress, signal) =>
    new Promise((resolve) => jobs.push({ doc: d, signal, finish: () => resolve(new Map(d.nodes.map((b) => [b.id, { x: d.rev * 1000, y: 0 }]))) }));
  const progress: (number | null)[] = [];
  let pictures = 0;
  const options = {
    ...fakeHost(big(0)).options,
    onPicture: () => pictures++,
    onProgress: (d: number | null) => void progress.push(d),
    slicedFrom: 100,
    layOut,
  };

  const m = createSketchModel(big(0), options);
  assert.deepEqual(progress, [0], 'the progress shows at once');
  m.receive(big(1, 'Step'));
  assert.equal(jobs.length, 2);
  assert.ok(jobs[0]!.signal.aborted && !jobs[1]!.signal.aborted);
  // The dropped layout finishing late changes nothing.
  jobs[0]!.finish();
  await tick();
  assert.equal(m.scene().nodes.length, 0);
  jobs[1]!.finish();
  await m.ready();
  assert.deepEqual(
    m
      .scene()
      .nodes.map((b) => [b.label, b.x])
      .slice(0, 1),
    [['Step 0', 1000]],
  );
  assert.equal(progress.at(-1), null);

  const gone = createSketchModel(big(2), options);
  const drawnBefore = pictures;
  gone.dispose();
  assert.ok(jobs[2]!.signal.aborted);
  jobs[2]!.finish();
  await gone.ready();
  assert.equal(gone.scene().nodes.length, 0);
  assert.equal(pictures, drawnBefore);
});

/** A sketch of `n` boxes with groups, colours, labelled arrows both ways and an id on Object's prototype; `placed` of them have a position. */
function generated(n: number, placed: number): SketchDoc {
  const id = (i: number) => (i === 3 ? 'constructor' : `n${i}`);
  return parseSketch({
    version: 1,
    name: 'gen',
    title: 'Gen',
    rev: 4,
    nodes: Array.from({ length: n }, (_, i) => ({
      id: id(i),
      label: `Box ${'x'.repeat(i % 9)}${i}`,
      ...(i % 5 ? {} : { color: 'pink' }),
      ...(i % 11 ? {} : { group: `g${i % 3}` }),
    })),
    edges: [
      ...Array.from({ length: n - 1 }, (_, i) => ({
        from: id(i),
        to: id((i * 7 + 1) % n),
        ...(i % 4 ? {} : { label: 'calls', color: 'teal', heads: 'both' }),
      })).filter((e) => e.from !== e.to),
      { from: id(1), to: id(0), line: 'dotted' },
    ],
    groups: [0, 1, 2].map((g) => ({ id: `g${g}`, label: `Group ${g}`, ...(g ? { color: 'blue' } : {}) })),
    positions: Object.fromEntries(
      Array.from({ length: placed }, (_, i) => [id(i), { x: (i % 40) * 180 + (i % 3) * 0.4, y: Math.floor(i / 40) * 90 - 0.5 }]),
    ),
  });
}

test('a large picture built away from the window is the very picture built at once', async (t) => {
  t.mock.method(console, 'warn', () => {});
  const cases: [string, SketchDoc][] = [
    ['the shared fixture, one box unplaced', parseSketch(fixture.base)],
    ['the shared fixture, every box placed', parseSketch({ ...fixture.base, positions: { ...fixture.base.positions, c: { x: -40.5, y: 300 } } })],
    ['every box placed, large', generated(4000, 4000)],
    ['some boxes placed', generated(260, 200)],
    ['none placed', generated(240, 0)],
  ];
  for (const [what, d] of cases) {
    // Each case on a turn of its own: the case before may have spent this turn's slice budget.
    await nextTurn();
    const placedAll = Object.keys(d.positions).length === d.nodes.length;
    const whole = createSketchModel(d, { ...fakeHost(d).options, slicedFrom: Infinity });
    let drawn = 0;
    const away = createSketchModel(d, { ...fakeHost(d).options, slicedFrom: 2, onPicture: () => drawn++ });
    const atOnce = away.scene().nodes.length > 0;
    await away.ready();
    assert.deepEqual(away.picture(), whole.picture(), what);
    assert.ok(away.scene().nodes.length === d.nodes.length, what);
    // A picture to lay out is drawn once it is there; a placed one built within the first slice is there at once.
    if (!placedAll) assert.ok(!atOnce, what);
    assert.equal(drawn, atOnce ? 0 : 1, what);
    if (placedAll && d.nodes.length < 20) assert.ok(atOnce, what);
  }
});

test('while a large picture is built, the one on screen cannot be dragged; once the new one is there it can', async () => {
  const d = generated(300, 200);
  const m = createSketchModel(d, { ...fakeHost(d).options, slicedFrom: 100 });
  await m.ready();
  assert.ok(m.grab(['n0']));
  await m.release();
  // A newer document with a box to lay out: its picture comes later, and the old one stays on screen meanwhile.
  m.receive({ ...d, rev: 5, nodes: [...d.nodes, { id: 'late', label: 'Late' }] });
  assert.equal(m.scene().nodes.length, 300);
  assert.equal(m.grab(['n0']), false);
  await m.ready();
  assert.equal(m.scene().nodes.length, 301);
  assert.ok(m.grab(['n0']));
});

test('a placed picture built in slices is dropped by a newer document and by dispose', async (t) => {
  const big = generated(20000, 20000);
  let pictures = 0;
  const options = { ...fakeHost(big).options, onPicture: () => pictures++, slicedFrom: 100 };
  const m = createSketchModel(big, options);
  if (m.scene().nodes.length) return t.skip('this machine built 20,000 boxes within one slice');
  // A newer document replaces the build under way: only its picture is drawn.
  m.receive({ ...big, rev: 5, title: 'Newer', nodes: big.nodes.slice(0, 50), edges: [] });
  assert.equal(m.scene().nodes.length, 50, 'a small document is built at once');
  await m.ready();
  assert.equal(m.scene().nodes.length, 50);

  const gone = createSketchModel(big, options);
  const before = pictures;
  gone.dispose();
  await gone.ready();
  assert.equal(gone.scene().nodes.length, 0);
  assert.equal(pictures, before);
});
