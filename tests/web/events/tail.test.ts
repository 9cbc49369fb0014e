import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test, type TestContext } from 'node:test';
import { HOLD_MS, POLL_MS, tail, watchUnavailable, type Consumer } from '../../../web/events/tail';
import type { Numbered } from '../../../web/events/log';
import { FakeClock, pause, until } from '../../support/clock';
import { useTempHome, type NodeHostOptions } from '../../support/host';

const line = (i: number) => JSON.stringify({ at: i, morvex: { type: 'sent', i } }) + '\n';
const lines = (from: number, to: number) => Array.from({ length: to - from }, (_, k) => line(from + k)).join('');

interface Offer {
  ns: number[];
  total: number;
  mark: number | null;
}

/** A tail on a fake clock; `answer` decides what the consumer says to each offer. */
async function follow(t: TestContext, answer: (o: Offer) => unknown = () => true, start = 0, options: NodeHostOptions = {}) {
  const clock = new FakeClock();
  const { root, host } = await useTempHome({ clock, ...options });
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  let watching = false;
  const watch = host.watch;
  host.watch = async (...args) => {
    try {
      return await watch(...args);
    } finally {
      watching = true;
    }
  };
  const file = join(root, 'projects', 'p', 'events', 'c1.jsonl');
  const offers: Offer[] = [];
  const problems: string[] = [];
  const counts: number[] = [];
  const consumer: Consumer = (got: Numbered[], total, mark) => {
    const o = { ns: got.map((l) => l.n), total, mark };
    offers.push(o);
    return answer(o);
  };
  const stop = tail(
    'c1',
    'p',
    consumer,
    (p) => problems.push(p),
    start,
    (n) => counts.push(n),
  );
  t.after(stop);
  await until(() => existsSync(file), 'the log to be made');
  // The first pass is done once the poll waits on the clock, and the watch is set up (or refused) after it.
  await until(() => clock.pending > 0 && watching, 'the first pass and the watch');
  return { clock, file, offers, problems, counts, stop };
}

test('the tail makes the log, then offers new lines by poll and by watch', async (c) => {
  const t = await follow(c);
  assert.deepEqual(t.offers, []);
  appendFileSync(t.file, lines(0, 2));
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length === 1, 'the first offer');
  assert.deepEqual(t.offers[0], { ns: [0, 1], total: 2, mark: null });
  // A change reported by the watch arrives without waiting for the poll (after the 50 ms coalescing).
  appendFileSync(t.file, lines(2, 3));
  await until(async () => (await t.clock.advance(50), t.offers.length === 2), 'the watched change', 15000);
  assert.deepEqual(t.offers[1], { ns: [2], total: 3, mark: null });
  assert.ok(t.counts.includes(3));
  t.stop();
  appendFileSync(t.file, lines(3, 4));
  await t.clock.advance(POLL_MS * 3);
  await pause(100);
  assert.equal(t.offers.length, 2, 'a stopped tail offers nothing');
});

test('the first change after a quiet spell is read at once; changes during the spell give one pass at its end', async (c) => {
  const t = await follow(c);
  appendFileSync(t.file, lines(0, 1));
  // The clock stands still: only the watch's report can bring the line.
  await until(async () => (await t.clock.advance(0), t.offers.length === 1), 'the change read at once', 15000);
  assert.deepEqual(t.offers[0], { ns: [0], total: 1, mark: null });
  // Two more within the spell wait for its end and come together.
  appendFileSync(t.file, lines(1, 2));
  await pause(50);
  appendFileSync(t.file, lines(2, 3));
  await pause(100);
  await t.clock.advance(0);
  assert.equal(t.offers.length, 1, 'nothing before the spell ends');
  await t.clock.advance(50);
  await until(() => t.offers.length === 2, 'the pass at the end of the spell');
  assert.deepEqual(t.offers[1], { ns: [1, 2], total: 3, mark: null });
  // A spell with no change ends quietly; the next change is read at once again.
  await t.clock.advance(50);
  assert.equal(t.offers.length, 2);
  appendFileSync(t.file, lines(3, 4));
  await until(async () => (await t.clock.advance(0), t.offers.length === 3), 'the next change read at once', 15000);
  assert.deepEqual(t.offers[2], { ns: [3], total: 4, mark: null });
});

test('truncation re-offers from 0 with the mark, once taken the mark is cleared', async (c) => {
  const t = await follow(c, () => true, 0);
  appendFileSync(t.file, lines(0, 4));
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length === 1);
  writeFileSync(t.file, lines(10, 12));
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length === 2, 'the offer after the cut');
  assert.deepEqual(t.offers[1], { ns: [0, 1], total: 2, mark: 4 });
  appendFileSync(t.file, lines(12, 13));
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length === 3);
  assert.deepEqual(t.offers[2], { ns: [2], total: 3, mark: null });
  t.stop();
});

test('a false answer waits 30 s unless the log grows; a number takes the lines before it', async (c) => {
  let say: unknown = false;
  const t = await follow(c, () => say, 0, { watchFails: 'no inotify' });
  assert.deepEqual(t.problems, [watchUnavailable('no inotify')]);
  appendFileSync(t.file, lines(0, 2));
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length === 1);
  // Held: polls inside the 30 s see the same count and offer nothing.
  for (let k = 0; k < 5; k++) await t.clock.advance(POLL_MS);
  assert.equal(t.offers.length, 1);
  await t.clock.advance(HOLD_MS);
  await until(() => t.offers.length === 2, 'the offer after the hold');
  assert.deepEqual(t.offers[1], { ns: [0, 1], total: 2, mark: null });
  // The log grows: offered at the next poll, hold or not.
  say = 1;
  appendFileSync(t.file, lines(2, 3));
  // A pass still finishing when the poll fires has read the old size: the next polls, all well inside the hold, must offer.
  for (let k = 0; k < 8 && t.offers.length < 3; k++) {
    await t.clock.advance(POLL_MS);
    for (let w = 0; w < 100 && t.offers.length < 3; w++) await pause(20);
  }
  assert.equal(t.offers.length, 3);
  assert.deepEqual(t.offers[2]!.ns, [0, 1, 2]);
  // Took line 0 only: the rest wait out a hold again.
  await t.clock.advance(POLL_MS);
  await pause(50);
  assert.equal(t.offers.length, 3);
  say = true;
  await t.clock.advance(HOLD_MS);
  await until(() => t.offers.length === 4);
  assert.deepEqual(t.offers[3]!.ns, [1, 2]);
  t.stop();
});

test('a consumer that throws keeps the position and sets no hold', async (c) => {
  let fail = true;
  const t = await follow(c, () => {
    if (fail) throw new Error('board unreadable');
    return true;
  });
  appendFileSync(t.file, lines(0, 1));
  await t.clock.advance(POLL_MS);
  // The watch's pass and the poll's may both have offered the line by now; each failed alike.
  await until(() => t.offers.length >= 1);
  await until(() => t.problems.length === 1);
  assert.deepEqual(t.problems, ['board unreadable']);
  assert.ok(t.offers.every((o) => o.ns.join() === '0'));
  const tried = t.offers.length;
  fail = false;
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length > tried, 'the retry at the next poll');
  assert.deepEqual(t.offers[tried]!.ns, [0]);
  t.stop();
});

test('a line written in two halves arrives once', async (c) => {
  const t = await follow(c);
  appendFileSync(t.file, line(0) + line(1).slice(0, 9));
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length === 1);
  assert.deepEqual(t.offers[0], { ns: [0], total: 1, mark: null });
  appendFileSync(t.file, line(1).slice(9));
  await t.clock.advance(POLL_MS);
  await until(() => t.offers.length === 2);
  assert.deepEqual(t.offers[1], { ns: [1], total: 2, mark: null });
  await t.clock.advance(POLL_MS * 2);
  await pause(50);
  assert.equal(t.offers.length, 2);
  t.stop();
});

test('the tail starts at the count already taken', async (t) => {
  const clock = new FakeClock();
  const { root } = await useTempHome({ clock });
  const folder = join(root, 'projects', 'p', 'events');
  (await import('node:fs')).mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'c1.jsonl'), lines(0, 3));
  const offers: number[][] = [];
  t.after(
    tail(
      'c1',
      'p',
      (got) => void offers.push(got.map((l) => l.n)),
      () => {},
      2,
    ),
  );
  await until(() => offers.length === 1);
  assert.deepEqual(offers, [[2]]);
});

test('a tail stopped while it looks for its log makes no log: the folder may be going', async () => {
  const clock = new FakeClock();
  const { root, host } = await useTempHome({ clock });
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  const file = join(root, 'projects', 'p', 'events', 'c1.jsonl');
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  let asked = false;
  const fileExists = host.fileExists;
  host.fileExists = async (path) => {
    asked = true;
    await held;
    return fileExists(path);
  };
  const stop = tail(
    'c1',
    'p',
    () => true,
    () => {},
  );
  await until(() => asked, 'the first look for the log');
  stop();
  release();
  await pause(200);
  assert.equal(existsSync(file), false);
});

test("a tail stopped as its project's folder goes brings back no folder and tells no problem", async () => {
  const clock = new FakeClock();
  const { root, host } = await useTempHome({ clock });
  const project = join(root, 'projects', 'p');
  mkdirSync(project, { recursive: true });
  let release = () => {};
  const held = new Promise<void>((r) => (release = r));
  let asked = false;
  const makeFolder = host.makeFolder;
  host.makeFolder = async (...args) => {
    asked = true;
    await held;
    return makeFolder(...args);
  };
  const problems: string[] = [];
  const stop = tail(
    'c1',
    'p',
    () => true,
    (t) => problems.push(t),
  );
  await until(() => asked, "the log's folder asked for");
  stop();
  rmSync(project, { recursive: true });
  release();
  await pause(200);
  assert.equal(existsSync(project), false);
  assert.deepEqual(problems, []);
});
