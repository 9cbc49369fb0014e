// Following a transcript file on disk, and finding a card's Codex rollout among the sessions.
import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { assistantRollout, lastStart, rolloutFinder } from '../../../web/agents/transcript/codex';
import type { Reducer, TranscriptState } from '../../../web/agents/transcript/entries';
import { completeLines, follow, watchUnavailable } from '../../../web/agents/transcript/follow';
import { nodeHost, tempDir } from '../../support/host';

/** A reducer that records the lines it was given: each line becomes a user entry. */
function counting() {
  const seen: string[] = [];
  const reducer: Reducer = (s, line) => {
    seen.push(line);
    return { ...s, entries: [...s.entries, { kind: 'user', text: line }] };
  };
  return { seen, reducer };
}

async function until<T>(probe: () => T | undefined, what: string, ms = 15000): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = probe();
    if (v !== undefined) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('follower: appended lines reduce only the new ones; a truncated file starts over', async () => {
  setHost(nodeHost());
  const file = join(tempDir(), 't.jsonl');
  const { seen, reducer } = counting();
  let last: TranscriptState | null = null;
  const problems: string[] = [];
  const stop = await follow(
    file,
    (s) => (last = s),
    (p) => problems.push(p),
    reducer,
  );
  try {
    assert.equal(last, null, 'a missing file gives nothing');
    writeFileSync(file, '{"n":1}\n{"n":2}\n');
    await until(() => (last?.entries.length === 2 ? true : undefined), 'the first two lines');
    appendFileSync(file, '{"n":3}\n\n');
    await until(() => (last?.entries.length === 3 ? true : undefined), 'the appended line');
    assert.deepEqual(seen, ['{"n":1}', '{"n":2}', '{"n":3}'], 'each line reduced once');
    writeFileSync(file, '{"n":9}\n');
    await until(() => (last?.entries.length === 1 ? true : undefined), 'the fresh start');
    assert.deepEqual(last!.entries, [{ kind: 'user', text: '{"n":9}' }]);
    assert.deepEqual(problems, []);
  } finally {
    stop();
  }
});

test('follower: a watch that cannot be set up falls back to polling and says so', async () => {
  setHost(nodeHost({ watchFails: 'inotify limit reached' }));
  const file = join(tempDir(), 't.jsonl');
  writeFileSync(file, '{"n":1}\n');
  const { reducer } = counting();
  let count = 0;
  const problems: string[] = [];
  const stop = await follow(
    file,
    (s) => (count = s.entries.length),
    (p) => problems.push(p),
    reducer,
  );
  try {
    assert.equal(count, 1, 'the first step runs at once');
    await until(() => (problems.length ? true : undefined), 'the problem');
    assert.deepEqual(problems, [watchUnavailable('inotify limit reached')]);
    assert.equal(problems[0], 'Live transcript watching is unavailable (inotify limit reached). Falling back to polling.');
    appendFileSync(file, '{"n":2}\n');
    await until(() => (count === 2 ? true : undefined), 'the poll', 8000);
  } finally {
    stop();
  }
});

test('complete lines: a half-written last line waits for its end', () => {
  assert.deepEqual(completeLines('{"a":1}\n{"b":'), ['{"a":1}']);
  assert.deepEqual(completeLines('{"a":1}\n{"b":2}'), ['{"a":1}', '{"b":2}']);
  assert.deepEqual(completeLines('\n\n{"a":1}\n\n'), ['{"a":1}']);
});

test("the card's last start: a refused start does not count, a resumed one gives 0", () => {
  const line = (at: number, m: object) => JSON.stringify({ at, morvex: m });
  const log = [
    line(100, { type: 'started', id: 'a' }),
    line(150, { type: 'sent' }),
    line(200, { type: 'started', id: 'b' }),
    line(201, { type: 'refused', id: 'b' }),
    'junk',
  ].join('\n');
  assert.equal(lastStart(log), 100);
  assert.equal(lastStart(line(300, { type: 'started', id: 'c', resume: true })), 0);
  assert.equal(lastStart(''), 0);
});

test('Codex finder: the newest rollout of the working folder started since the card did', async () => {
  const host = nodeHost();
  setHost(host);
  const sessions = join(tempDir(), 'sessions');
  const rollout = (day: string, name: string, cwd: string, stamp: string) => {
    const dir = join(sessions, '2026', '03', day);
    mkdirSync(dir, { recursive: true });
    const path = join(dir, name);
    writeFileSync(path, JSON.stringify({ timestamp: stamp, type: 'session_meta', payload: { cwd, timestamp: stamp } }) + '\n{"type":"event_msg"}\n');
    return path;
  };
  const cwd = '/work/c1/api';
  const since = Date.parse('2026-03-02T10:00:00Z') / 1000;
  rollout('01', 'rollout-a.jsonl', cwd, '2026-03-01T09:00:00Z');
  rollout('02', 'rollout-b.jsonl', '/work/c2/api', '2026-03-02T11:00:00Z');
  // As text "…T09:30…" sorts before the start's "…T10:00…", but as a time it is half an hour later.
  const mine = rollout('02', 'rollout-c.jsonl', cwd, '2026-03-02T09:30:00.000-01:00');
  rollout('02', 'rollout-d.jsonl', cwd, '2026-03-02T10:30:00+02:00');
  let reads = 0;
  const io = { listFolder: host.listFolder, readText: (p: string) => (reads++, host.readText(p)) };
  const find = rolloutFinder(io, sessions, cwd, since);
  assert.equal(await find(), mine);
  const first = reads;
  assert.equal(await find(), mine);
  assert.equal(reads, first, 'first lines are read once');
  assert.equal(await rolloutFinder(io, sessions, '/work/c9/api', 0)(), null);
  assert.equal(await rolloutFinder(io, join(sessions, 'missing'), cwd, 0)(), null);
  const assistant = rollout('01', 'rollout-2026-03-01T09-00-00-0a1b-th42.jsonl', '/x', '2026-03-01T09:00:00Z');
  assert.equal(await assistantRollout(io, sessions, 'th42'), assistant);
  assert.equal(await assistantRollout(io, sessions, 'h42'), null);
});

test('follower: an idle poll reads only the size; steps asked for during a step run once after it', async () => {
  let size = 8;
  let text = '{"n":1}\n';
  const calls: string[] = [];
  let tick: (() => void) | null = null;
  let release: (() => void) | null = null;
  const io = {
    fileSize: async () => (calls.push('size'), size),
    readText: async () => {
      calls.push('read');
      if (release === null) return text;
      await new Promise<void>((r) => (release = r));
      return text;
    },
    watch: async () => async () => {},
    every: (_ms: number, fn: () => void) => ((tick = fn), () => (tick = null)),
  };
  const { reducer } = counting();
  const states: number[] = [];
  const stop = await follow(
    '/t',
    (s) => states.push(s.entries.length),
    () => {},
    reducer,
    io,
  );
  assert.deepEqual(calls, ['size', 'read']);
  calls.length = 0;
  tick!();
  tick!();
  await new Promise((r) => setTimeout(r, 10));
  assert.deepEqual(calls, ['size', 'size'], 'the same size: no read');
  // A slow read: three more asks meanwhile give one more step.
  calls.length = 0;
  size = 16;
  text = '{"n":1}\n{"n":2}\n';
  release = () => {};
  tick!();
  await new Promise((r) => setTimeout(r, 10));
  tick!();
  tick!();
  tick!();
  const r = release as () => void;
  release = null;
  r();
  await new Promise((r) => setTimeout(r, 20));
  assert.deepEqual(calls, ['size', 'read', 'size']);
  assert.deepEqual(states, [1, 2]);
  stop();
  assert.equal(tick, null, 'stopping ends the polling');
});

test('follower: a path it may not read fails the start; a missing file does not', async () => {
  const io = (error: string) => ({
    fileSize: async () => {
      throw error;
    },
    readText: async () => '',
    watch: async () => async () => {},
    every: () => () => {},
  });
  await assert.rejects(
    follow(
      '/etc/x',
      () => {},
      () => {},
      undefined,
      io('forbidden path: /etc/x'),
    ),
    (e) => e === 'forbidden path: /etc/x',
  );
  const stop = await follow(
    '/t/x',
    () => {},
    () => {},
    undefined,
    io('/t/x: No such file or directory'),
  );
  stop();
});
