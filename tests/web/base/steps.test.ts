// Work run as steps: at once, or in slices that let other work run between them, with the same result; work that
// fits one slice is done before the call returns; an abort and a failure reach the caller.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { nextTurn, runInSlices, runSteps, SLICE_MS, startSlices, within, type Steps } from '../../../web/base/steps';

/** `n` steps, each holding the thread for `ms`, returning their sum; throws at step `failAt`. */
function* busy(n: number, ms: number, failAt = -1): Steps<number> {
  let sum = 0;
  for (let i = 0; i < n; i++) {
    if (i === failAt) throw new Error(`step ${i} failed`);
    const until = performance.now() + ms;
    while (performance.now() < until);
    sum += i;
    yield (i + 1) / n;
  }
  return sum;
}

test('at once, in slices and within a range: one result; slices let other work in and report rising shares', async () => {
  assert.equal(runSteps(busy(10, 0)), 45);
  assert.deepEqual([...within(busy(4, 0), 0.5, 1)], [0.625, 0.75, 0.875, 1]);

  const shares: number[] = [];
  let others = 0;
  const timer = setInterval(() => others++, 0);
  // Four slices' worth at least: each step holds the thread a fifth of a slice.
  const result = await runInSlices(busy(20, SLICE_MS / 5), { progress: (d) => shares.push(d) });
  clearInterval(timer);
  assert.equal(result, 190);
  assert.ok(shares.length >= 2, `${shares.length} pauses`);
  assert.ok(
    shares.every((s, i) => s > 0 && s <= 1 && (i === 0 || s > shares[i - 1]!)),
    shares.join(' '),
  );
  assert.ok(others > 0, 'other work ran between the slices');
});

test('work that fits one slice is done before the call returns, with no progress heard', async () => {
  // On a turn of its own: the slices of the test before may have spent this turn's budget.
  await nextTurn();
  let heard = 0;
  const started = startSlices(busy(5, 0), { progress: () => heard++ });
  assert.deepEqual(started, { done: true, value: 10 });
  assert.equal(heard, 0);
});

test('an abort drops the rest after the next pause; a failing step rejects, early or late', async () => {
  const job = new AbortController();
  let ran = 0;
  const counted = function* (): Steps<number> {
    for (;;) {
      ran++;
      const until = performance.now() + SLICE_MS / 3;
      while (performance.now() < until);
      yield 0.5;
    }
  };
  const run = runInSlices(counted(), { progress: () => job.abort(), signal: job.signal });
  await assert.rejects(run, { name: 'AbortError' });
  const atAbort = ran;
  await new Promise((r) => setTimeout(r, 10));
  assert.equal(ran, atAbort, 'no step after the abort');

  for (const failAt of [0, 15]) await assert.rejects(runInSlices(busy(20, SLICE_MS / 5, failAt)), { message: `step ${failAt} failed` });
});

test('slices of several runs share the window: never two in one turn, taken in turns, a run started after a slice waits', async () => {
  // The turns a timer loop saw: a slice's steps are stamped with it, so two slices stamped alike ran with no timer
  // between them.
  let turn = 0;
  let beating = true;
  const beat = () => {
    turn++;
    if (beating) setTimeout(beat, 0);
  };
  setTimeout(beat, 0);
  const seen: [string, number][] = [];
  function* stamped(name: string, n: number): Steps<string> {
    for (let i = 0; i < n; i++) {
      seen.push([name, turn]);
      const until = performance.now() + SLICE_MS / 4;
      while (performance.now() < until);
      yield (i + 1) / n;
    }
    return name;
  }
  try {
    // The first run takes this turn's slice; the second, started in the same turn, waits for a later one.
    const a = startSlices(stamped('a', 24));
    const b = startSlices(stamped('b', 24));
    assert.equal(a.done, false);
    assert.equal(b.done, false);
    assert.deepEqual(
      seen.map(([name]) => name).filter((n) => n === 'b'),
      [],
      'b ran nothing in the turn a sliced',
    );
    const c = runInSlices(stamped('c', 24));
    assert.deepEqual(await Promise.all([!a.done && a.rest, !b.done && b.rest, c]), ['a', 'b', 'c']);
  } finally {
    beating = false;
  }
  // Slices: runs of steps of one run in one turn.
  const slices: { name: string; turn: number }[] = [];
  for (const [name, t] of seen) if (slices.at(-1)?.name !== name || slices.at(-1)!.turn !== t) slices.push({ name, turn: t });
  for (let i = 1; i < slices.length; i++) assert.notEqual(slices[i]!.turn, slices[i - 1]!.turn, `slices ${i - 1} and ${i} in one turn`);
  // Each run's slices come in turns with the others': none waits for another to end.
  const order = slices.map((s) => s.name).join('');
  assert.ok(order.indexOf('b') < order.lastIndexOf('a') && order.indexOf('c') < order.lastIndexOf('b'), order);
});
