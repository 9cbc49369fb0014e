// Sending to a card's agent: the composer's rules, queues and held presses, sends and resumes, with the session
// commands recorded.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { boardOf, cardIn, type Card } from '../../../web/board/board';
import { liveOf, setLive, type Live } from '../../../web/board/live';
import * as send from '../../../web/engine/send';
import { refreshCounts } from '../../../web/engine/slots';
import { projectById } from '../../../web/project/project';
import { until } from '../../support/clock';
import { startWorld } from '../../support/start';

const card = async (id: string) => cardIn(await boardOf('p1'), id)!;
const started = (extra: Partial<Card> = {}): Partial<Card> => ({ started: true, column: 'development', claudeSessionId: 's1', ...extra });

test('composer: hints, key hints and keys', () => {
  const c = (extra: Partial<Card> = {}): Card => ({ id: 'c1', title: 'T', column: 'development', started: true, claudeSessionId: 's1', ...extra });
  const idle: Live = { session: true, sub: 'idle' };
  const busy: Live = { session: true, sub: 'working' };
  const none: Live = { session: false };
  const cases: [string, Card, Live, number, string, string][] = [
    ['idle with a free slot', c(), idle, 1, send.HINT_SEND, 'Enter send · Ctrl+C interrupt'],
    ['no session with a free slot', c(), none, 1, send.HINT_SEND, 'Enter send'],
    ['idle without a slot', c(), idle, 3, send.HINT_SLOT, 'Enter queue · Ctrl+C interrupt'],
    ['stopped, no session, no slot: it would come back', c({ stopped: true }), none, 3, send.HINT_SLOT, 'Enter queue'],
    ['Done, no session, no slot: a send sets resumed', c({ column: 'done' }), none, 3, send.HINT_SLOT, 'Enter queue'],
    ['mid-turn', c(), busy, 1, send.HINT_TURN, 'Enter queue · Ctrl+C interrupt'],
    ['no conversation, no slot', c({ claudeSessionId: undefined }), none, 3, send.HINT_RESUME, 'Enter queue'],
  ];
  for (const [name, card, live, working, hint, keys] of cases) {
    const s = { card, live, working, limit: 3 };
    assert.equal(send.composerHint(s), hint, name);
    assert.equal(send.composerKeys(s), keys, name);
  }
  assert.equal(send.composerShown({ card: c({ column: 'approved' }), live: none, working: 0, limit: 3 }), false);
  assert.equal(send.composerShown({ card: c({ column: 'approved' }), live: idle, working: 0, limit: 3 }), true);
  assert.equal(send.composerShown({ card: c({ started: false }), live: none, working: 0, limit: 3 }), false);

  const keys: [string, Parameters<typeof send.composerKey>[0], string, Live, unknown][] = [
    ['Enter queues the trimmed text', { key: 'Enter' }, '  hi  ', none, { queue: 'hi' }],
    ['an empty text does nothing', { key: 'Enter' }, '   ', idle, null],
    ['Shift+Enter is a new line', { key: 'Enter', shift: true }, 'hi', idle, null],
    ['Ctrl+C interrupts a live session', { key: 'c', ctrl: true }, '', busy, 'interrupt'],
    ['Ctrl+C with a selection copies', { key: 'c', ctrl: true, selection: true }, 'hi', busy, null],
    ['Escape interrupts', { key: 'Escape' }, 'hi', busy, 'interrupt'],
    ['no session, nothing to interrupt', { key: 'Escape' }, '', none, null],
  ];
  for (const [name, k, text, live, want] of keys) assert.deepEqual(send.composerKey(k, text, live), want, name);
});

test('removing queued messages: held presses undone, indexes moved; sent messages leave by identity', () => {
  const c: Card = { id: 'c1', title: 'T', column: 'done', queued: ['a', 'b', 'c'], heldPress: { unstopped: 1, resumed: 2 } };
  assert.deepEqual(send.droppedPatch(c, 1), { queued: ['a', 'c'], stopped: true, heldPress: { resumed: 1 } });
  assert.deepEqual(send.droppedPatch(c, 2), { queued: ['a', 'b'], resumed: undefined, heldPress: { unstopped: 1 } });
  assert.deepEqual(send.droppedPatch(c, 0), { queued: ['b', 'c'], heldPress: { unstopped: 0, resumed: 1 } });
  assert.deepEqual(send.droppedPatch({ ...c, heldPress: { unstopped: 0 } }, 0), { queued: ['b', 'c'], stopped: true, heldPress: undefined });
  assert.deepEqual(send.droppedPatch(c, 7), {});
  // "a" and "b" were sent; meanwhile "a" was removed and "d" queued: "b" leaves, "c" and "d" stay.
  assert.deepEqual(send.withoutSent(['b', 'c', 'd'], ['a', 'b']), ['c', 'd']);
  assert.deepEqual(send.withoutSent(['x', 'x', 'y'], ['x']), ['x', 'y']);
});

test('a message queued with every slot taken on a stopped card holds the press; removing it stops the card again', async () => {
  const w = await startWorld();
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 1 }));
  await refreshCounts();
  w.board([started({ stopped: true }), { id: 'busy', column: 'development', started: true }]);
  setLive('p1', 'busy', { session: true, sub: 'working' });
  const p = projectById('p1')!;
  await send.queueMessage(p, 'c1', 'Please also fix the footer');
  let c1 = await card('c1');
  assert.deepEqual(c1.queued, ['Please also fix the footer']);
  assert.equal(c1.stopped, undefined);
  assert.deepEqual(c1.heldPress, { unstopped: 0 });
  assert.equal(c1.lastActor, 'you');
  assert.equal(w.started.length, 0, 'no slot: nothing started');
  await send.dropQueued('p1', 'c1', 0);
  c1 = await card('c1');
  assert.deepEqual(c1.queued, []);
  assert.equal(c1.stopped, true);
  assert.equal(c1.heldPress, undefined);

  // A held press comes back when a slot frees: the queue is sent by resuming the agent.
  await send.queueMessage(p, 'c1', 'Now the header');
  mkdirSync(join(w.root, 'projects', 'p1', 'work', 'c1', 'api'), { recursive: true });
  setLive('p1', 'busy', { sub: 'idle' });
  await until(() => w.started.length === 1, 'the refill to resume c1');
  assert.equal(w.started[0]!.resume, 's1');
  await until(async () => ((await card('c1')).queued as string[]).length === 0, 'the queue sent');
  assert.equal((await card('c1')).heldPress, undefined);
});

test('sends: typed into a live idle session with the lead; no session and no slot refuses; an app send resumes anyway', async () => {
  const w = await startWorld();
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 1 }));
  await refreshCounts();
  w.board([started(), started({ id: 'c2', column: 'done', claudeSessionId: 's2' }), { id: 'busy', column: 'development', started: true }]);
  const p = projectById('p1')!;
  w.sessions.add('c1');
  setLive('p1', 'c1', { session: true, sub: 'idle' });
  await send.sendToAgent(p, 'c1', 'Check the tests', 'you');
  assert.deepEqual(w.sent, [{ task: 'c1', text: 'Check the tests', lead: 'Follow the pasted text below. It is my message, sent through Morvex. ' }]);
  assert.equal(liveOf('p1', 'c1').sub, 'working');
  await send.sendToAgent(p, 'c1', 'Commit it', 'app');
  assert.equal(w.sent[1]!.lead, 'Follow the pasted text below. Morvex, the app that runs this task, sent it for me. ');

  setLive('p1', 'busy', { session: true, sub: 'working' });
  await assert.rejects(send.sendToAgent(p, 'c2', 'hello', 'you'), {
    message: 'Every slot is taken, so nothing was sent. Try again when a slot frees.',
  });
  assert.equal(w.started.length, 0);
  mkdirSync(join(w.root, 'projects', 'p1', 'work', 'c2', 'api'), { recursive: true });
  await send.sendToAgent(p, 'c2', 'Rebase onto main', 'app');
  assert.equal(w.started.length, 1);
  assert.equal(w.started[0]!.resume, 's2');
  assert.equal(liveOf('p1', 'c2').session, true);
  assert.equal(liveOf('p1', 'c2').sub, null);

  // A failed send of a card with a request open settles the request with the error.
  w.board([started({ id: 'c3', asked: 'rebase' })]);
  setLive('p1', 'c3', { rebasing: true });
  await assert.rejects(send.sendToAgent(p, 'c3', 'x', 'app'), /is not there, so no session was started/);
  const c3 = await card('c3');
  assert.equal(c3.asked, undefined);
  assert.match(String(c3.mergeBlocked), /is not there, so no session was started/);
  assert.equal(liveOf('p1', 'c3').rebasing, false);
});

test('three messages queued during a turn go out as one when it ends; an interrupt sends the queue at once', async () => {
  const w = await startWorld();
  w.board([started()]);
  const p = projectById('p1')!;
  w.sessions.add('c1');
  setLive('p1', 'c1', { session: true, sub: 'working' });
  for (const m of ['one', 'two', 'three']) await send.queueMessage(p, 'c1', m);
  assert.equal(w.sent.length, 0);
  assert.deepEqual((await card('c1')).queued, ['one', 'two', 'three']);
  setLive('p1', 'c1', { sub: 'idle' });
  await send.sendQueued(p, 'c1');
  assert.deepEqual(
    w.sent.map((s) => s.text),
    ['one\n\ntwo\n\nthree'],
  );
  assert.deepEqual((await card('c1')).queued, []);

  setLive('p1', 'c1', { sub: 'working' });
  await send.queueMessage(p, 'c1', 'four');
  await send.interruptAgent(p, 'c1');
  assert.deepEqual(
    w.sent.map((s) => s.text),
    ['one\n\ntwo\n\nthree', 'four'],
  );
  assert.deepEqual(w.notices, []);
});

test('a changed brief is queued with its lead text, or refused when the agent would not come back', async () => {
  const w = await startWorld();
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 1 }));
  await refreshCounts();
  w.board([
    started({ body: 'New body', sentBody: 'Old body' }),
    { id: 'busy', column: 'development', started: true },
    started({ id: 'c3', claudeSessionId: undefined }),
  ]);
  const p = projectById('p1')!;
  w.sessions.add('c1');
  setLive('p1', 'c1', { session: true, sub: 'idle' });
  await send.sendBrief(p, 'c1');
  assert.equal(w.sent[0]!.text, 'The task description changed. This replaces the one you were given:\n\nNew body');
  assert.equal((await card('c1')).sentBody, 'New body');
  setLive('p1', 'busy', { session: true, sub: 'working' });
  await send.sendBrief(p, 'c3');
  assert.deepEqual(w.notices, [
    "Every slot is taken, so the prompt was not sent. This card's agent would not come back when a slot frees. Press Resume, then send it again.",
  ]);
});
