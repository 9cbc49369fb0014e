// The room against a loopback relay and scripted viewers that seal with node:crypto: holding, joining, presses and
// their refusals, replays, new links, expiry by the host clock, another host taking the room, bad relay frames.
import assert from 'node:assert/strict';
import { after, test } from 'node:test';
import { WebSocket } from 'ws';
import {
  BAD_FRAME,
  BUTTON_GONE,
  EXPIRED,
  IN_USE,
  LINK_USED_UP,
  NO_RELAY,
  QUESTION_CLOSED,
  Room,
  ROOM_FULL,
  STILL_WORKING,
  TAKEN,
  TEXT_TOO_LONG,
  UNREADABLE,
  type RemoteStatus,
  type RoomFeed,
  type SocketLike,
} from '../../../web/remote/room';
import { randomText } from '../../../web/remote/seal';
import type { BoardState, CardFacts } from '../../../web/remote/viewers';
import { FakeClock, until } from '../../support/clock';
import { TestRelay } from '../../support/relay';
import { joinMessage, parseLink, ScriptedViewer, sealFor, type Got } from '../../support/viewer';

const relays: TestRelay[] = [];
const rooms: Room[] = [];
after(async () => {
  for (const r of rooms) r.stop();
  for (const r of relays) await r.close();
});

const facts = (id: string, extra: Partial<CardFacts> = {}): CardFacts => ({
  id,
  title: `Title of ${id}`,
  body: 'the body',
  column: 'backlog',
  order: 0,
  repos: ['app'],
  ticket: null,
  branch: null,
  lastActedAt: null,
  status: null,
  edge: null,
  mergeBlocked: null,
  buttons: { step: { to: 'ready', label: 'Start' }, actions: [], recover: [] },
  comments: [],
  ...extra,
});

class Feed implements RoomFeed {
  state: BoardState = {
    project: 'p1',
    name: 'Proj',
    pressable: true,
    columns: [
      { id: 'backlog', name: 'Backlog' },
      { id: 'ready', name: 'Ready' },
    ],
    cards: [facts('c1')],
    proposals: [{ id: 'pr1', tool: 'move_task', what: 'Move it', consequence: 'It moves', passages: [] }],
  };
  entries: unknown[] = [{ kind: 'user', text: 'chat words' }];
  chatState = 'idle';
  calls: unknown[][] = [];
  answers: Record<string, string | null> = {};
  moved: string | null = null;
  diffs: Record<string, () => unknown> = {};
  /** Each card's transcript: its key, and the emitter of the follow running now. */
  follows: Record<string, { key: string; fail?: string }> = {};
  emit: ((entries: readonly unknown[]) => void) | null = null;
  stops = 0;
  transcript = (card: string) => {
    const t = this.follows[card];
    if (!t) return null;
    return {
      key: t.key,
      start: async (on: (entries: readonly unknown[]) => void) => {
        if (t.fail) throw new Error(t.fail);
        this.emit = on;
        return () => void this.stops++;
      },
    };
  };
  board = () => this.state;
  chat = () => ({ entries: this.entries, state: this.chatState });
  move = async (card: string, column: string) => (this.calls.push(['move', card, column]), this.moved);
  archive = async (card: string) => (this.calls.push(['archive', card]), null);
  run = async (card: string, action: string, values: Record<string, string>) => (this.calls.push(['run', card, action, values]), null);
  recover = async (card: string, kind: string) => (this.calls.push(['recover', card, kind]), null);
  answer = async (p: string, ok: boolean, note?: string) => (this.calls.push(['answer', p, ok, note]), this.answers[p] ?? null);
  say = async (text: string) => void this.calls.push(['say', text]);
  diff = async (card: string) => {
    this.calls.push(['diff', card]);
    return (this.diffs[card]?.() ?? []) as never;
  };
}

async function setup(o: { silentFirst?: boolean; secret?: string } = {}) {
  const relayA = await TestRelay.start(o.silentFirst ?? false);
  const relayB = await TestRelay.start();
  relays.push(relayA, relayB);
  const clock = new FakeClock(Date.now());
  const feed = new Feed();
  const statuses: (RemoteStatus | null)[] = [];
  const secret = o.secret ?? randomText(32);
  const room = new Room({
    project: 'p1',
    relays: [relayA.url, relayB.url],
    secret,
    socket: (url) => new WebSocket(url) as unknown as SocketLike,
    clock: { now: clock.now, setTimer: clock.setTimer },
    feed,
    onStatus: (s) => statuses.push(s),
  });
  rooms.push(room);
  await room.start();
  const status = () => statuses[statuses.length - 1] ?? null;
  const relay = o.silentFirst ? relayB : relayA;
  return { room, clock, feed, status, relayA, relayB, relay, secret, statuses };
}

async function viewerIn(relay: TestRelay, url: string) {
  const v = await ScriptedViewer.connect(relay.url);
  const { room, token, key } = parseLink(url);
  v.join(room, token, key);
  await until(() => v.of('proposals').length > 0, 'the viewer admitted');
  return v;
}

const got = async (v: ScriptedViewer, t: string, n = 1): Promise<Got> => {
  await until(() => v.of(t).length >= n, `"${t}" #${n}`);
  return v.of(t)[n - 1]!;
};

test('with the first relay silent, the room is held on the second after 5000 ms; a join gets its messages, nothing in clear', async () => {
  const { clock, feed, status, relayB, secret } = await setup({ silentFirst: true });
  await until(() => relays.at(-2)!.frames.length > 0, 'the host message to the silent relay');
  assert.equal(status()?.status, 'connecting');
  assert.equal(status()?.url, null);
  await clock.advance(5000);
  await until(() => status()?.status === 'open', 'held on the second relay');
  const s = status()!;
  assert.ok(s.url!.startsWith(`http://127.0.0.1:${relayB.port}/#r=`));
  assert.equal(s.relay, `127.0.0.1:${relayB.port}`);
  assert.equal(s.viewers, 0);
  const v = await viewerIn(relayB, s.url!);
  assert.deepEqual(
    v.got.map((m) => m.t),
    ['nonce', 'resume', 'urls', 'snapshot', 'board', 'proposals'],
  );
  const urls = v.of('urls')[0]!.urls as string[];
  assert.ok(urls[0]!.includes(`:${relayB.port}/`) && urls[1]!.includes(`:${relays.at(-2)!.port}/`));
  await until(() => status()?.viewers === 1, '1 viewing');
  const board = v.of('board')[0]!;
  assert.deepEqual(board.columns, feed.state.columns);
  assert.deepEqual(Object.keys((board.cards as Got[])[0]!).sort(), [
    'column',
    'edge',
    'id',
    'lastActedAt',
    'order',
    'repos',
    'step',
    'ticket',
    'title',
  ]);
  assert.deepEqual(Object.keys(v.of('snapshot')[0]!).sort(), ['entries', 'project', 'state', 't']);
  const wire = relayB.wire();
  const link = parseLink(s.url!);
  for (const clear of ['Title of c1', 'chat words', 'Move it', link.key, v.of('resume')[0]!.key as string, v.nonce]) {
    assert.equal(wire.includes(clear), false, `${clear} in clear`);
  }
  // The secret goes to the relay in the host message only.
  assert.equal(wire.split(secret).length - 1, 1);
});

test('presses: a move, a stale move, a working agent, a run with an extra param, an answer closed, a say', async () => {
  const { feed, status } = await setup();
  await until(() => status()?.status === 'open', 'held');
  const v = await viewerIn(relays.at(-2)!, status()!.url!);
  feed.state.cards = [
    facts('c1'),
    facts('c2', {
      column: 'development',
      buttons: {
        step: { to: 'review', label: 'Move to Review' },
        actions: [
          {
            name: 'Lint',
            label: 'Lint',
            params: [
              { name: 'LEVEL', default: 'low' },
              { name: 'SCOPE', default: '' },
            ],
          },
        ],
        recover: [{ kind: 'rebase', label: 'Rebase', off: 'Tests is still running on this card.' }],
      },
    }),
  ];
  v.send({ t: 'move', id: 'c1', to: 'ready' });
  await until(() => feed.calls.length === 1, 'the move');
  assert.deepEqual(feed.calls[0], ['move', 'c1', 'ready']);
  const refusals: [Got, string][] = [
    [{ t: 'move', id: 'c1', to: 'review' }, BUTTON_GONE],
    [{ t: 'move', id: 'nope', to: 'ready' }, BUTTON_GONE],
    [{ t: 'run', id: 'c2', action: 'Deploy' }, BUTTON_GONE],
    [{ t: 'recover', id: 'c2', kind: 'rebase' }, 'Tests is still running on this card.'],
    [{ t: 'recover', id: 'c2', kind: 'push' }, BUTTON_GONE],
    [{ t: 'answer', id: 'gone', ok: true }, QUESTION_CLOSED],
  ];
  for (const [i, [m, text]] of refusals.entries()) {
    v.send(m);
    const r = await got(v, 'refused', i + 1);
    assert.equal(r.text, text, JSON.stringify(m));
  }
  feed.moved = 'working';
  v.send({ t: 'move', id: 'c2', to: 'review' });
  assert.equal((await got(v, 'refused', refusals.length + 1)).text, STILL_WORKING);
  v.send({ t: 'run', id: 'c2', action: 'Lint', params: { LEVEL: 'high', EXTRA: 'rm -rf /', __proto__: { SCOPE: 'x' } } });
  await until(() => feed.calls.some((c) => c[0] === 'run'), 'the run');
  assert.deepEqual(
    feed.calls.find((c) => c[0] === 'run'),
    ['run', 'c2', 'Lint', { LEVEL: 'high', SCOPE: '' }],
  );
  v.send({ t: 'answer', id: 'pr1', ok: false, note: '  not now  ' });
  v.send({ t: 'answer', id: 'pr1', ok: 'yes' });
  assert.equal((await got(v, 'refused', refusals.length + 2)).text, QUESTION_CLOSED);
  assert.deepEqual(
    feed.calls.filter((c) => c[0] === 'answer'),
    [['answer', 'pr1', false, 'not now']],
  );
  v.send({ t: 'say', text: '  ' });
  v.send({ t: 'say', text: 'hello there' });
  await until(() => feed.calls.some((c) => c[0] === 'say'), 'the say');
  assert.deepEqual(
    feed.calls.filter((c) => c[0] === 'say'),
    [['say', 'hello there']],
  );
});

test('a replayed or unsealed message drops only that viewer; a join for another room or with a bad token is refused', async () => {
  const { status } = await setup();
  await until(() => status()?.status === 'open', 'held');
  const relay = relays.at(-2)!;
  const url = status()!.url!;
  const a = await viewerIn(relay, url);
  const b = await viewerIn(relay, url);
  a.send({ t: 'say', text: 'one' }, { n: 5 });
  a.send({ t: 'say', text: 'again' }, { n: 5 });
  await until(() => a.closed, 'the replaying viewer dropped');
  assert.deepEqual(a.plain.at(-1), { t: 'refused', text: UNREADABLE });
  const c = await ScriptedViewer.connect(relay.url);
  c.keys.push(parseLink(url).key);
  c.nonce = 'guess';
  c.sendRaw(joinMessage(parseLink(url).room, parseLink(url).token, parseLink(url).key));
  await until(() => c.got.length >= 6, 'c admitted');
  c.sendRaw({ t: 'say', text: 'plain' });
  await until(() => c.closed, 'an unsealed message drops its viewer');
  assert.equal(b.closed, false);
  await until(() => status()?.viewers === 1, 'one left');
  for (const [room, token] of [
    ['0'.repeat(64), parseLink(url).token],
    [parseLink(url).room, 'unknown'],
  ]) {
    const d = await ScriptedViewer.connect(relay.url);
    d.join(room!, token!, parseLink(url).key);
    await until(() => d.closed, 'refused');
    assert.deepEqual(d.plain, [{ t: 'refused', text: EXPIRED }]);
  }
});

test('new link: the old link expires, the viewer inside goes on; a 10-minute-old link is refused and its viewer returns by resume', async () => {
  const { room, clock, feed, status } = await setup();
  await until(() => status()?.status === 'open', 'held');
  const relay = relays.at(-2)!;
  const first = status()!.url!;
  const inside = await viewerIn(relay, first);
  room.newLink();
  await got(inside, 'resume', 2);
  assert.notEqual(status()!.url, first);
  const late = await ScriptedViewer.connect(relay.url);
  late.join(parseLink(first).room, parseLink(first).token, parseLink(first).key);
  await until(() => late.closed, 'the old link refused');
  assert.deepEqual(late.plain, [{ t: 'refused', text: EXPIRED }]);
  inside.send({ t: 'say', text: 'still here' });
  await until(() => feed.calls.some((c) => c[1] === 'still here'), 'the viewer inside goes on');

  const second = status()!.url!;
  const v = await viewerIn(relay, second);
  const resume = v.of('resume')[0]!;
  v.close();
  await clock.advance(10 * 60_000);
  // Eight minutes in, a new link went to the viewers under the key they knew.
  const rotated = await got(inside, 'urls', 3);
  assert.notEqual((rotated.urls as string[])[0], second);
  assert.equal(status()!.url, (rotated.urls as string[])[0]);
  const old = await ScriptedViewer.connect(relay.url);
  old.join(parseLink(second).room, parseLink(second).token, parseLink(second).key);
  await until(() => old.closed, 'the 10-minute-old link refused');
  assert.deepEqual(old.plain, [{ t: 'refused', text: EXPIRED }]);
  const back = await ScriptedViewer.connect(relay.url);
  back.join(parseLink(second).room, resume.token as string, resume.key as string);
  await got(back, 'proposals');
  assert.equal(back.of('resume').length, 0);
});

test('the chat mirrors as lines, appended entries, snapshots and states; board bursts send deltas; "open" sends detail, diff and missing', async () => {
  const { room, clock, feed, status } = await setup();
  await until(() => status()?.status === 'open', 'held');
  const v = await viewerIn(relays.at(-2)!, status()!.url!);
  room.chatLine('{"type":"assistant"}');
  feed.entries = [...feed.entries, { kind: 'text', text: 'from the line' }];
  room.chatChanged();
  feed.entries = [...feed.entries, { kind: 'note', text: 'n' }];
  feed.chatState = 'working';
  room.chatChanged();
  feed.entries = [{ kind: 'user', text: 'another tab' }];
  room.chatChanged();
  await got(v, 'snapshot', 2);
  assert.deepEqual(
    v.got.slice(6).map((m) => m.t),
    ['line', 'added', 'state', 'snapshot'],
  );
  assert.deepEqual(v.of('added')[0]!.entries, [{ kind: 'note', text: 'n' }]);

  feed.diffs.c1 = () => [
    {
      repo: 'app',
      path: 'big.txt',
      hunks: [{ content: '@@ -0,0 +1,700 @@', changes: Array.from({ length: 700 }, () => ({ type: 'insert', content: 'q'.repeat(99) })) }],
    },
  ];
  v.send({ t: 'open', id: 'c1' });
  const d = (await got(v, 'detail', 2)).detail as Got;
  const file = (d.diff as { files: Got[] }).files[0]!;
  assert.equal(file.cut, true);
  assert.ok((file.text as string).endsWith('\n') && (file.text as string).length <= 64000);
  assert.deepEqual(Object.keys(d).sort(), [
    'body',
    'branch',
    'buttons',
    'column',
    'comments',
    'diff',
    'id',
    'mergeBlocked',
    'problem',
    'repos',
    'status',
    'ticket',
    'title',
  ]);
  v.send({ t: 'open', id: 'zz' });
  assert.equal((await got(v, 'missing')).id, 'zz');

  // The transcript: sent from the first entry that changed; another run starts empty; a failed start is in the detail.
  const e1 = { kind: 'text', text: 'one' };
  const e2 = { kind: 'text', text: 'two' };
  feed.follows.c1 = { key: 'claude\n/t/a.jsonl' };
  v.send({ t: 'open', id: 'c1' });
  await until(() => feed.emit !== null, 'the follow started');
  feed.emit!([e1]);
  feed.emit!([e1, e2]);
  feed.emit!([e1, { ...e2, text: 'two, longer' }]);
  await got(v, 'transcript', 3);
  assert.deepEqual(
    v.of('transcript').map((m) => [m.at, (m.entries as unknown[]).length]),
    [
      [0, 1],
      [1, 1],
      [1, 1],
    ],
  );
  feed.follows.c1 = { key: 'claude\n/t/b.jsonl', fail: 'EACCES' };
  room.boardChanged();
  await clock.advance(100);
  await got(v, 'transcript', 4);
  assert.deepEqual(v.of('transcript')[3], { t: 'transcript', id: 'c1', at: 0, entries: [] });
  await until(
    () => v.of('detail').some((m) => (m.detail as Got).problem === 'Could not read the session transcript: EACCES'),
    'the failed follow in the detail',
  );
  assert.equal(feed.stops, 1);

  feed.state = { ...feed.state, cards: [facts('c2')], proposals: [] };
  room.boardChanged();
  room.boardChanged();
  await clock.advance(100);
  assert.equal((await got(v, 'missing', 2)).id, 'c1');
  const cards = await got(v, 'cards');
  assert.deepEqual([(cards.cards as Got[]).map((c) => c.id), cards.gone], [['c2'], ['c1']]);
  assert.deepEqual((await got(v, 'proposals', 2)).proposals, []);
  assert.equal(v.of('cards').length, 1);
});

test('another host takes the room; a frame outside the protocol is left out unquoted; "Stop remote" tells the viewers', async () => {
  const a = await setup();
  await until(() => a.status()?.status === 'open', 'held');
  const v = await viewerIn(a.relay, a.status()!.url!);
  a.relay.raw('not json <b>');
  await until(() => a.status()?.problem === BAD_FRAME, 'the bad frame noted');
  a.relay.raw(JSON.stringify({ t: 'admit', to: 'x' }));
  a.relay.raw(JSON.stringify({ from: '*', msg: { t: 'join' } }));
  v.send({ t: 'say', text: 'after the bad frames' });
  await until(() => a.feed.calls.some((c) => c[1] === 'after the bad frames'), 'the room goes on');
  assert.ok(!JSON.stringify(a.statuses).includes('<b>'));
  a.room.stop();
  await got(v, 'stopped');
  assert.equal(a.status(), null);

  const b = await setup();
  await until(() => b.status()?.status === 'open', 'held');
  const other = new Room({
    project: 'p1',
    relays: [b.relay.url],
    secret: b.secret,
    socket: (url) => new WebSocket(url) as unknown as SocketLike,
    clock: {
      now: Date.now,
      setTimer: (ms, fn) => {
        const t = setTimeout(fn, ms);
        return () => clearTimeout(t);
      },
    },
    feed: new Feed(),
    onStatus: () => {},
  });
  rooms.push(other);
  await other.start();
  await until(() => b.status()?.status === 'taken', 'taken');
  assert.equal(b.status()!.problem, TAKEN);
  assert.equal(b.status()!.url, null);
});

test('no relay answering: "No relay answers." and a new round after 5 s; a relay over plain ws elsewhere or on [::1] is not used', async () => {
  const silent = await TestRelay.start(true);
  relays.push(silent);
  const clock = new FakeClock(Date.now());
  let last: RemoteStatus | null = null;
  const room = new Room({
    project: 'p1',
    relays: ['ws://relay.example', 'ws://[::1]:9', silent.url],
    secret: randomText(32),
    socket: (url) => new WebSocket(url) as unknown as SocketLike,
    clock: { now: clock.now, setTimer: clock.setTimer },
    feed: new Feed(),
    onStatus: (s) => (last = s),
  });
  rooms.push(room);
  await room.start();
  assert.match(last!.problem!, /^relay\.example is not used/);
  await until(() => silent.frames.length === 1, 'tried');
  await clock.advance(5000);
  await until(() => last?.problem?.endsWith(NO_RELAY) === true, 'no relay answers');
  assert.equal(
    last!.problem,
    'relay.example is not used: a relay must be wss:// to a host name, or ws:// to 127.0.0.1 or localhost with a port. ' +
      '[::1]:9 is not used: a relay must be wss:// to a host name, or ws:// to 127.0.0.1 or localhost with a port. ' +
      NO_RELAY,
  );
  await clock.advance(5000);
  await until(() => silent.frames.length === 2, 'a new round');
  assert.ok(!silent.wire().includes('relay.example'));
});

/** What the host sent the relay for one viewer id: refusals in clear, and every sealed message. */
const toViewer = (relay: TestRelay, id: string) =>
  relay.frames
    .filter((f) => f.dir === 'host→relay')
    .map((f) => JSON.parse(f.text) as Got)
    .filter((f) => f.to === id);

test('a join must prove it holds the key: a relay replaying a seen join, or joining with the token alone, gets no snapshot', async () => {
  const { status, relay } = await setup();
  await until(() => status()?.status === 'open', 'held');
  const link = parseLink(status()!.url!);
  const v = await viewerIn(relay, status()!.url!);
  const seen = JSON.parse(relay.frames.find((f) => f.dir === 'viewer→relay')!.text) as Got;
  const forged: [string, Got][] = [
    ['the token alone', { t: 'join', room: link.room, token: link.token }],
    ['a proof under another key', { ...seen, proof: sealFor(randomText(32), { t: 'join', room: link.room, token: link.token }) }],
    ['a proof for another token', { ...seen, proof: sealFor(link.key, { t: 'join', room: link.room, token: 'other' }) }],
    ['a proof sealed as the host seals', { ...seen, proof: sealFor(link.key, { t: 'join', room: link.room, token: link.token }, 'to-browser') }],
    ['a proof that is not sealed', { ...seen, proof: { t: 'join', room: link.room, token: link.token } }],
  ];
  for (const [what, msg] of forged) relay.raw(JSON.stringify({ from: `f-${what}`, msg }));
  const replays = 3000;
  for (let i = 0; i < replays; i++) relay.raw(JSON.stringify({ from: `r${i}`, msg: seen }));
  await until(() => toViewer(relay, `r${replays - 1}`).length === 1, 'the last replay answered', 60000);
  for (const id of [...forged.map(([w]) => `f-${w}`), 'r0', `r${replays - 1}`]) {
    assert.deepEqual(toViewer(relay, id), [{ t: 'refuse', to: id, text: EXPIRED }], id);
  }
  const admits = relay.frames.filter((f) => f.dir === 'host→relay' && JSON.parse(f.text).t === 'admit');
  assert.equal(admits.length, 1);
  assert.equal(status()!.viewers, 1);
  // The viewer that proved it goes on.
  v.send({ t: 'close' });
  v.send({ t: 'open', id: 'c1' });
  await got(v, 'detail');
});

test('admissions are capped per link and in all; a resume token lets in one browser at a time', async () => {
  const { room, status, relay } = await setup();
  await until(() => status()?.status === 'open', 'held');
  const first = status()!.url!;
  const inside: ScriptedViewer[] = [];
  for (let i = 0; i < 8; i++) inside.push(await viewerIn(relay, first));
  const refusedWith = async (url: string, token?: string, key?: string) => {
    const l = parseLink(url);
    const w = await ScriptedViewer.connect(relay.url);
    w.join(l.room, token ?? l.token, key ?? l.key);
    await until(() => w.closed, 'refused');
    assert.equal(w.got.length, 0);
    return (w.plain[0] as Got).text;
  };
  assert.equal(await refusedWith(first), LINK_USED_UP);
  room.newLink();
  const second = status()!.url!;
  inside.push(await viewerIn(relay, second), await viewerIn(relay, second));
  assert.equal(await refusedWith(second), ROOM_FULL);
  await until(() => status()?.viewers === 10, '10 viewing');

  // A viewer's resume token, while it is inside and after it left.
  const holder = inside.pop()!;
  const resume = holder.of('resume')[0]!;
  assert.equal(await refusedWith(second, resume.token as string, resume.key as string), IN_USE);
  holder.close();
  await until(() => status()?.viewers === 9, 'the holder gone');
  const back = await ScriptedViewer.connect(relay.url);
  back.join(parseLink(second).room, resume.token as string, resume.key as string);
  await got(back, 'proposals');
});

test('a viewer text longer than a message may be is refused and not said; one at the limit is said', async () => {
  const { feed, status, relay } = await setup();
  await until(() => status()?.status === 'open', 'held');
  const v = await viewerIn(relay, status()!.url!);
  // Counted in characters as the MCP tools count them: 100,000 emoji are 200,000 UTF-16 units and still fit.
  const [huge, over, atLimit] = ['x'.repeat(5 * 1024 * 1024), 'é'.repeat(100_001), '😀'.repeat(100_000)];
  for (const text of [huge, over, atLimit]) v.send({ t: 'say', text });
  await until(() => feed.calls.filter((c) => c[0] === 'say').length === 1 && v.of('refused').length === 2, 'the says answered', 120000);
  assert.deepEqual(
    v.of('refused').map((r) => [r.id, r.text]),
    [
      [null, TEXT_TOO_LONG],
      [null, TEXT_TOO_LONG],
    ],
  );
  assert.equal(TEXT_TOO_LONG, 'The text is longer than 100000 characters.');
  assert.deepEqual(
    feed.calls.filter((c) => c[0] === 'say').map((c) => c[1] === atLimit),
    [true],
  );
  assert.equal(v.closed, false);
});
