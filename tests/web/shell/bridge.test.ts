// The page's side of the bridge against a stand-in for the isolated script: what a call sends,
// how replies, events and channel messages come back.
import assert from 'node:assert/strict';
import { beforeEach, test } from 'node:test';

const doc = new EventTarget();
(globalThis as { document?: unknown }).document = doc;
const { Channel, emit, emitTo, invoke, invokeWithBody, listen } = await import('../../../web/shell/bridge');
const { CLOSE_REQUESTED, hideOnClose } = await import('../../../web/shell/window');

type Sent = { id: string; cmd: string; args: Record<string, unknown>; body?: string; raw?: string };
let sent: Sent[] = [];
// As the isolated script reads a call: its JSON up to the first newline, then the raw body.
doc.addEventListener('morvex:call', (e) => {
  const detail = (e as CustomEvent).detail as string;
  const nl = detail.indexOf('\n');
  if (nl < 0) return void sent.push(JSON.parse(detail) as Sent);
  sent.push({ ...(JSON.parse(detail.slice(0, nl)) as Sent), raw: detail.slice(nl + 1) });
});
beforeEach(() => {
  sent = [];
});

const deliver = (...batch: unknown[]) => doc.dispatchEvent(new CustomEvent('morvex:deliver', { detail: JSON.stringify(batch) }));
const last = () => sent[sent.length - 1]!;

test('invoke sends one call and settles with its reply', async () => {
  const answers = [invoke('machine_os', { a: 1 }), invoke('dock_hide'), invoke('nope')];
  assert.deepEqual(
    sent.map((s) => [s.cmd, s.args]),
    [
      ['machine_os', { a: 1 }],
      ['dock_hide', {}],
      ['nope', {}],
    ],
  );
  assert.equal(new Set(sent.map((s) => s.id)).size, 3);
  deliver({ reply: sent[2]!.id, err: 'Command nope not found' }, { reply: sent[0]!.id, ok: { name: 'debian' } }, { reply: sent[1]!.id });
  assert.deepEqual(await answers[0], { name: 'debian' });
  assert.equal(await answers[1], null);
  // The rejection is the plain sentence, not an Error wrapping it.
  await assert.rejects(answers[2]!, (e) => e === 'Command nope not found');
});

test('a text argument goes raw after the call, a lone surrogate as U+FFFD', async () => {
  const board = '{\n  "title": "a \\"quoted\\" line\\nand \u2028 more"\n}\n';
  const p = invokeWithBody('plugin:fs|write_text_file', { path: '/b', options: { atomic: true } }, 'data', board);
  assert.deepEqual(last(), {
    id: last().id,
    cmd: 'plugin:fs|write_text_file',
    args: { path: '/b', options: { atomic: true } },
    body: 'data',
    raw: board,
  });
  deliver({ reply: last().id });
  assert.equal(await p, null);
  void invokeWithBody('plugin:fs|write_text_file', { path: '/b' }, 'data', 'a\uD800b\uDC00');
  assert.deepEqual([last().args, last().raw], [{ path: '/b' }, 'a\uFFFDb\uFFFD']);
  // Inside the call's JSON too: an event payload or a prompt with half a pair still gets its answer.
  void invoke('plugin:event|emit', { event: 'x', payload: { text: 'a\uDC00', list: ['\uD83D', 'ok'] }, note: '\u{1F600}' });
  assert.deepEqual(last().args, { event: 'x', payload: { text: 'a\uFFFD', list: ['\uFFFD', 'ok'] }, note: '\u{1F600}' });
  // Pieces cross as their joined text, each piece made well-formed on its own.
  void invokeWithBody('plugin:fs|write_text_file', { path: '/b' }, 'data', ['{\n', '', 'é\n', 'a\uD800', '}\n']);
  assert.deepEqual([last().body, last().raw], ['data', '{\né\na\uFFFD}\n']);
  void invokeWithBody('plugin:fs|write_text_file', { path: '/b' }, 'data', []);
  assert.equal(last().raw, '');
});

test('a reply to nobody, a broken batch and a foreign event are ignored', async () => {
  const p = invoke('x');
  deliver({ reply: 'elsewhere-1', ok: 1 });
  doc.dispatchEvent(new CustomEvent('morvex:deliver', { detail: '{not json' }));
  doc.dispatchEvent(new CustomEvent('morvex:deliver', { detail: 42 }));
  deliver({ reply: last().id, ok: 'mine' });
  assert.equal(await p, 'mine');
});

test("a channel's messages reach it in order until its call's reply", async () => {
  const got: unknown[] = [];
  const channel = new Channel<{ n: number }>((m) => got.push(m.n));
  const p = invoke('install_update', { onEvent: channel });
  const call = last();
  assert.deepEqual(call.args, { onEvent: { $channel: channel.id } });
  deliver({ channel: channel.id, message: { n: 0 } }, { channel: channel.id, message: { n: 1 } });
  deliver({ channel: channel.id, message: { n: 2 } }, { reply: call.id, ok: null });
  await p;
  // After the reply the channel is released: a late message finds nobody.
  deliver({ channel: channel.id, message: { n: 3 } });
  assert.deepEqual(got, [0, 1, 2]);
});

test('listen hands each payload to every handler of that name until unlistened', () => {
  const a: unknown[] = [];
  const b: unknown[] = [];
  const stopA = listen('pty:1', (p) => a.push(p));
  listen('pty:1', (p) => {
    b.push(p);
    throw new Error('a failing handler does not stop the others');
  });
  listen('pty:2', () => assert.fail('other name'));
  const error = console.error;
  console.error = () => {};
  try {
    deliver({ event: 'pty:1', payload: 'x' });
    stopA();
    deliver({ event: 'pty:1', payload: { y: 1 } });
  } finally {
    console.error = error;
  }
  assert.deepEqual(a, ['x']);
  assert.deepEqual(b, ['x', { y: 1 }]);
});

test('emit and emitTo go through the event plug-in', () => {
  void emit('morvex://panel-ready');
  void emitTo('panel', 'morvex://panel-open', { mode: 'notice' });
  assert.deepEqual(
    sent.map((s) => [s.cmd, s.args]),
    [
      ['plugin:event|emit', { event: 'morvex://panel-ready', payload: null }],
      ['plugin:event|emit_to', { target: 'panel', event: 'morvex://panel-open', payload: { mode: 'notice' } }],
    ],
  );
});

test('a close request hides the window, then tells the dock', async () => {
  const stop = hideOnClose((e) => assert.fail(String(e)));
  deliver({ event: CLOSE_REQUESTED, payload: null });
  assert.deepEqual(
    sent.map((s) => s.cmd),
    ['plugin:window|hide'],
  );
  deliver({ reply: last().id });
  await new Promise((r) => setTimeout(r, 0));
  assert.deepEqual(
    sent.map((s) => s.cmd),
    ['plugin:window|hide', 'dock_hide'],
  );
  deliver({ reply: last().id });
  stop();
  deliver({ event: CLOSE_REQUESTED, payload: null });
  assert.equal(sent.length, 2);
});
