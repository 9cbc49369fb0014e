// A large picture laid out away from the window: the worker's job gives layoutSketch's corners, the page's side ends
// the worker when the corners come or the job is dropped, and a worker that cannot start leaves the slices to do it.
import assert from 'node:assert/strict';
import { afterEach, test } from 'node:test';
import { parseSketch, type Point, type SketchDoc } from '../../../web/sketches/format';
import { layoutSketch } from '../../../web/sketches/layout';
import {
  cornersOf,
  layoutAway,
  layoutInWorker,
  layoutRequest,
  runLayoutJob,
  type LayoutReply,
  type LayoutRequest,
} from '../../../web/sketches/offThread';

// Placed boxes, a file position, a group, a cycle and an id that is a name on Object's prototype.
const doc: SketchDoc = parseSketch({
  version: 1,
  name: 's',
  title: 'S',
  rev: 0,
  nodes: [
    { id: 'a', label: 'Login', group: 'g' },
    { id: 'b', label: 'Checkout', group: 'g' },
    { id: 'c', label: 'C' },
    { id: 'd', label: 'Payments service' },
    { id: 'constructor', label: 'Ctor' },
    ...Array.from({ length: 20 }, (_, i) => ({ id: `n${i}`, label: `Box ${i}` })),
  ],
  edges: [
    { from: 'a', to: 'b' },
    { from: 'b', to: 'c' },
    { from: 'c', to: 'a' },
    { from: 'd', to: 'constructor' },
    ...Array.from({ length: 19 }, (_, i) => ({ from: `n${i}`, to: `n${i + 1}` })),
  ],
  groups: [{ id: 'g', label: 'G' }],
  positions: { a: { x: 10.5, y: -4 } },
});
const placed = new Map<string, Point>([['d', { x: 300, y: 300 }]]);
const expected = () => new Map(layoutSketch(doc, placed, 0.52).nodes.map((n) => [n.id, { x: n.x, y: n.y }]));
const request = (): LayoutRequest => layoutRequest(doc, placed, 0.52);

test("the worker's job: its progress, then layoutSketch's corners in the document's order, handed over; a failure is said", () => {
  const replies: LayoutReply[] = [];
  const handed: Transferable[][] = [];
  runLayoutJob(request(), (r, transfer = []) => {
    replies.push(r);
    handed.push(transfer);
  });
  const last = replies.pop()!;
  assert.ok('corners' in last);
  assert.deepEqual(cornersOf(doc, last.corners), expected());
  assert.deepEqual(handed.at(-1), [last.corners.buffer]);
  const shares = replies.map((r) => ('done' in r ? r.done : NaN));
  assert.equal(shares.length, 299);
  assert.ok(shares.every((s, i) => s > 0 && s < 1 && (i === 0 || s > shares[i - 1]!)));

  const failed: LayoutReply[] = [];
  runLayoutJob(layoutRequest({ ...doc, nodes: null as never }, placed, 0.52), (r) => failed.push(r));
  assert.equal(failed.length, 1);
  assert.ok('failed' in failed[0]! && failed[0].failed.length > 0);
});

// A stand-in for the page's Worker: runs the job as the script would, one reply per turn of the loop, so an abort can
// land between two.
const made: FakeWorker[] = [];
let broken = false;
class FakeWorker {
  onmessage: ((e: { data: LayoutReply }) => void) | null = null;
  onerror: ((e: { message: string }) => void) | null = null;
  terminated = false;
  constructor(readonly url: string) {
    made.push(this);
  }
  postMessage(r: LayoutRequest) {
    if (broken) return void setTimeout(() => this.onerror?.({ message: '' }), 0);
    const replies: LayoutReply[] = [];
    runLayoutJob(structuredClone(r), (reply) => replies.push(reply));
    const next = () => {
      if (this.terminated || !replies.length) return;
      this.onmessage?.({ data: replies.shift()! });
      setTimeout(next, 0);
    };
    setTimeout(next, 0);
  }
  terminate() {
    this.terminated = true;
  }
}
const g = globalThis as Record<string, unknown>;
function withFakeWorker() {
  made.length = 0;
  broken = false;
  g.Worker = FakeWorker;
  g.requestAnimationFrame = (f: (t: number) => void) => setTimeout(() => f(0), 0);
  g.cancelAnimationFrame = (t: ReturnType<typeof setTimeout>) => clearTimeout(t);
}
afterEach(() => {
  delete g.Worker;
  delete g.requestAnimationFrame;
  delete g.cancelAnimationFrame;
});

test('in a worker: the same corners, progress moving on, the worker ended once they come', async () => {
  withFakeWorker();
  const shares: number[] = [];
  const corners = await layoutInWorker('/assets/layoutWorker.js')(doc, placed, 0.52, (d) => shares.push(d), new AbortController().signal);
  assert.deepEqual(corners, expected());
  assert.deepEqual(
    made.map((w) => [w.url, w.terminated]),
    [['/assets/layoutWorker.js', true]],
  );
  assert.ok(shares.length > 0 && shares.every((s, i) => i === 0 || s > shares[i - 1]!));
});

test('a dropped job ends its worker and reports no more progress', async () => {
  withFakeWorker();
  const job = new AbortController();
  let heard = 0;
  const laid = layoutInWorker('/w.js')(
    doc,
    placed,
    0.52,
    () => {
      if (++heard === 3) job.abort();
    },
    job.signal,
  );
  await assert.rejects(laid, { name: 'AbortError' });
  assert.equal(made[0]!.terminated, true);
  // Replies still queued would come within these turns.
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 0));
  assert.equal(heard, 3);
});

test('without a worker, or when it cannot start, the window lays out in slices with the same corners', async (t) => {
  t.mock.method(console, 'warn', () => {});
  for (const [what, setUp, script] of [
    ['no worker in this window', () => {}, '/w.js'],
    ['no worker script in this bundle', withFakeWorker, null],
    ['a worker that fails', () => (withFakeWorker(), (broken = true)), '/w.js'],
  ] as const) {
    delete g.Worker;
    setUp();
    // The slices report progress only once one runs long, which on this small sketch depends on the machine.
    assert.deepEqual(await layoutAway(script)(doc, placed, 0.52, () => {}, new AbortController().signal), expected(), what);
    assert.ok(
      made.every((w) => w.terminated),
      what,
    );
  }
});
