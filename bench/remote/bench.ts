// A 5,000-line assistant reply (Claude Code's stream-json) read into the chat, alone and mirrored to two viewers
// through a loopback relay, the two sides alternating per round; prints each round, the medians, the median of the
// per-round ratios (at most 3×), the load, and the bytes the host sent against the lines' bytes (at most 2×).
// Run by bench/remote/run.sh.
import { loadavg } from 'node:os';
import { WebSocket } from 'ws';
import { CLAUDE_ASSISTANT } from '../../web/agents/assistant/start';
import type { Entry } from '../../web/agents/transcript/entries';
import { Room, type RoomFeed, type SocketLike } from '../../web/remote/room';
import { randomText } from '../../web/remote/seal';
import { TestRelay } from '../../tests/support/relay';
import { parseLink, ScriptedViewer } from '../../tests/support/viewer';
import { until } from '../../tests/support/clock';
import { chatAlone, median, replyLines } from './common';

const LINES = Number(process.env.BENCH_LINES ?? 5000);
const ROUNDS = Number(process.env.BENCH_ROUNDS ?? 5);
const lines = replyLines(LINES);
const lineBytes = lines.reduce((n, l) => n + Buffer.byteLength(l), 0);

async function mirrored(): Promise<{ ms: number; sent: number }> {
  const relay = await TestRelay.start();
  let entries: readonly Entry[] = [];
  let url: string | null = null;
  const feed: RoomFeed = {
    board: () => ({ project: 'p', name: 'P', columns: [], cards: [], proposals: [], pressable: true }),
    chat: () => ({ entries, state: 'working' }),
    move: async () => null, archive: async () => null, run: async () => null, recover: async () => null, answer: async () => null,
    say: async () => {}, diff: async () => [], transcript: () => null,
  };
  const room = new Room({
    project: 'p', relays: [relay.url], secret: randomText(32), socket: (u) => new WebSocket(u) as unknown as SocketLike,
    clock: { now: Date.now, setTimer: (ms, fn) => { const t = setTimeout(fn, ms); return () => clearTimeout(t); } },
    feed, onStatus: (s) => (url = s?.url ?? null),
  });
  await room.start();
  await until(() => url !== null, 'the room held');
  const viewers = await Promise.all([0, 1].map(() => ScriptedViewer.connect(relay.url)));
  for (const v of viewers) {
    const l = parseLink(url!);
    v.join(l.room, l.token, l.key);
  }
  await until(() => viewers.every((v) => v.of('proposals').length === 1), 'both viewers in');
  const before = relay.frames.filter((f) => f.dir === 'host→relay').reduce((n, f) => n + Buffer.byteLength(f.text), 0);
  const t0 = performance.now();
  for (const l of lines) {
    room.chatLine(l);
    entries = [...CLAUDE_ASSISTANT.reading(entries, l).entries];
    room.chatChanged();
  }
  const hostLoop = performance.now() - t0;
  const framesBefore = relay.frames.length;
  await until(() => relay.frames.filter((f) => f.dir === 'host→relay').length >= lines.length + 14, 'every line at the relay', 120000);
  const atRelay = performance.now() - t0;
  await until(() => viewers.every((v) => v.got.filter((g) => g.t === 'line').length === lines.length), 'every line at both viewers', 120000);
  const ms = performance.now() - t0;
  console.log(`host loop ${hostLoop.toFixed(0)} ms, all at the relay ${atRelay.toFixed(0)} ms, at both viewers ${ms.toFixed(0)} ms (${framesBefore} frames before)`);
  const sent = relay.frames.filter((f) => f.dir === 'host→relay').reduce((n, f) => n + Buffer.byteLength(f.text), 0) - before;
  room.stop();
  for (const v of viewers) v.close();
  await relay.close();
  return { ms, sent };
}

const rounds: { alone: number; mirrored: number; sent: number }[] = [];
for (let r = 0; r < ROUNDS; r++) {
  let alone = 0;
  let m = { ms: 0, sent: 0 };
  // The side that runs first alternates, so a warming process or a passing load favours neither.
  if (r % 2 === 0) {
    alone = chatAlone(lines);
    m = await mirrored();
  } else {
    m = await mirrored();
    alone = chatAlone(lines);
  }
  rounds.push({ alone, mirrored: m.ms, sent: m.sent });
  console.log(`round ${r + 1}: chat alone ${alone.toFixed(0)} ms, mirrored to two viewers ${m.ms.toFixed(0)} ms, ${(m.ms / alone).toFixed(1)}×`);
}
const sent = median(rounds.map((r) => r.sent));
console.log(`lines: ${lines.length}, ${lineBytes} bytes; load ${loadavg().map((l) => l.toFixed(1)).join(' ')}`);
console.log(
  `medians of ${ROUNDS}: chat alone ${median(rounds.map((r) => r.alone)).toFixed(0)} ms, mirrored ${median(rounds.map((r) => r.mirrored)).toFixed(0)} ms; ` +
    `median per-round ratio ${median(rounds.map((r) => r.mirrored / r.alone)).toFixed(2)}× (at most 3×)`,
);
console.log(`host sent ${sent} bytes: ${(sent / lineBytes).toFixed(2)}× the lines' bytes (at most 2×)`);
process.exit(0);
