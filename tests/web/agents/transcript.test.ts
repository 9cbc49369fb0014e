// The transcript reducers on one fixture file per agent, and the shared summaries and folding.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { reduceAgy } from '../../../web/agents/transcript/antigravity';
import { reduceClaude } from '../../../web/agents/transcript/claude';
import { reduceCodex } from '../../../web/agents/transcript/codex';
import { EMPTY_TRANSCRIPT, type Entry, type Reducer, type TranscriptState } from '../../../web/agents/transcript/entries';
import {
  addCall,
  addResult,
  cleanUserText,
  closeTranscript,
  lastReply,
  NO_REPLY,
  replyPreview,
  withNoReplyNote,
} from '../../../web/agents/transcript/fold';
import { grokCwd, reduceGrok } from '../../../web/agents/transcript/grok';
import { reduceOpencode } from '../../../web/agents/transcript/opencode';
import { argsSummary, displayName, oneLine, resultSummary, shortCount, usageLong, usageNew } from '../../../web/agents/transcript/summary';

const fixture = (agent: string, file: string) =>
  readFileSync(join(process.env.MORVEX_SOURCE!, 'tests', 'fixtures', 'transcripts', agent, file), 'utf8')
    .split('\n')
    .filter(Boolean);

function deepFreeze<T>(v: T): T {
  if (typeof v === 'object' && v !== null && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const x of Object.values(v)) deepFreeze(x);
  }
  return v;
}

/** Reduces every line; each state is frozen before the next line, so a reducer that changes one throws. */
function reduceAll(reducer: Reducer, lines: string[], start: TranscriptState = EMPTY_TRANSCRIPT): TranscriptState {
  let state = deepFreeze({ ...start });
  for (const l of lines) state = deepFreeze(reducer(state, l));
  return state;
}

const tool = (name: string, args: string, ids: string[], done: number, results: string[] = []): Entry => ({
  kind: 'tool',
  name,
  args,
  count: ids.length,
  done,
  ids,
  results,
});
const user = (text: string): Entry => ({ kind: 'user', text });
const said = (text: string): Entry => ({ kind: 'text', text, open: false });

test('Claude Code session file', () => {
  const s = reduceAll(reduceClaude, fixture('claude', 'session.jsonl'));
  assert.deepEqual(s.entries, [
    user('Fix the login bug'),
    said('Looking at it.'),
    tool('Read', 'src/login.ts', ['t1', 't2', 't3'], 3, ['line one line two', '{"ok":true}']),
    tool('Read', 'src/other.ts', ['t4'], 0),
    tool('move_task', '→ review', ['t5'], 0),
    user('Now the tests.'),
    user('/model opus'),
  ]);
  // Message m1 spans three lines carrying its usage each time: counted once, from its last line.
  assert.deepEqual(s.usage, { input: 12, output: 12, cacheRead: 104, cacheWrite: 25 });
  assert.equal(s.model, 'claude-test-2');
  assert.equal(s.cwd, '/work/c1/api');
});

test('Codex rollout file', () => {
  const s = reduceAll(reduceCodex, fixture('codex', 'rollout.jsonl'));
  assert.deepEqual(s.entries, [
    user('Add a test'),
    tool('exec', 'ls -la src', ['x1'], 1, ['a.ts b.ts']),
    tool('exec', 'git status', ['x2'], 1, ['fatal: no']),
    tool('get_task', 'c1', ['x3'], 1, ['{"id":"c1"}']),
    tool('apply_patch', 'src/a.ts /elsewhere/b.ts', ['x4'], 1),
    said('Done: added the test.'),
  ]);
  // Input below the cached input gives 0, never a negative count.
  assert.deepEqual(s.usage, { input: 0, output: 30, cacheRead: 80, cacheWrite: 4 });
  assert.equal(s.model, 'gpt-test');
  assert.equal(s.cwd, '/work/c1/api');
  assert.equal(s.working, false);
  const mid = reduceAll(reduceCodex, fixture('codex', 'rollout.jsonl').slice(0, 4));
  assert.equal(mid.working, true);
});

test('Grok Build transcript', () => {
  const s = reduceAll(reduceGrok, fixture('grok', 'transcript.jsonl'));
  assert.deepEqual(s.entries, [
    user('Please fix it'),
    said('On it.'),
    tool('run_command', 'npm test -- --watch=false', ['g-t1'], 1, ['3 passed']),
    tool('read_file', 'src/a.ts', ['g-t2'], 1, ['failed: no such file']),
    said('All green.'),
  ]);
  assert.equal(s.model, 'grok-test');
  assert.equal(s.working, false);
  assert.equal(reduceAll(reduceGrok, fixture('grok', 'transcript.jsonl').slice(0, 2)).working, true);
});

test('Grok Build working folder: two folders up, URL-decoded; a malformed escape leaves it unknown', () => {
  assert.equal(grokCwd('/h/.grok/sessions/%2Fwork%2Fc1%20api/s1/transcript.jsonl'), '/work/c1 api');
  assert.equal(grokCwd('/h/.grok/sessions/%E0%A4%A/s1/transcript.jsonl'), null);
  assert.equal(grokCwd('t.jsonl'), null);
});

test('Antigravity transcript: a result before its call lands when the call comes', () => {
  const lines = fixture('agy', 'transcript.jsonl');
  const early = reduceAll(reduceAgy, lines.slice(0, 2));
  assert.deepEqual(early.entries, [user('List the files')]);
  assert.deepEqual(early.pending, { '2': 'README.md src' });
  const s = reduceAll(reduceAgy, lines);
  assert.deepEqual(s.entries, [
    user('List the files'),
    said('I will list them.'),
    tool('list_dir', '/work/c1/api', ['2'], 1, ['README.md src']),
    tool('get_task', 'c1', ['3'], 1, ['failed: denied']),
    tool('run_command', 'ls', ['5'], 1, ['failed']),
  ]);
  assert.deepEqual(s.pending, { '9': 'orphan' });
  assert.equal(s.model, 'gemini-3.0-pro');
  assert.equal(s.cwd, '/work/c1/api', 'the first Cwd seen');
});

test('OpenCode plugin transcript', () => {
  const s = reduceAll(reduceOpencode, fixture('opencode', 'transcript.jsonl'));
  assert.deepEqual(s.entries, [
    user('Tidy up'),
    said('Tidying.'),
    tool('get_task', 'c1', ['o1'], 1, ['the task text']),
    tool('bash', 'rm -rf build', ['o2'], 1, ['failed: refused']),
  ]);
  assert.equal(s.cwd, '/work/c1/api');
  assert.equal(s.model, 'anthropic/test');
  assert.equal(s.working, false);
});

test('bad lines change nothing and never throw', () => {
  const bad = [
    '',
    'not json',
    '[1,2]',
    'null',
    '42',
    '{"type":"assistant"}',
    '{"type":"user","message":{"content":7}}',
    '{"type":"event_msg"}',
    '{"type":"event_msg","payload":{"type":"item_completed"}}',
    '{"method":"session/update"}',
    '{"type":"GENERIC","step_index":"x"}',
    '{"type":"part","part":{"type":"tool"}}',
    '{"type":"PLANNER_RESPONSE","step_index":1,"tool_calls":"x"}',
  ];
  for (const reducer of [reduceClaude, reduceCodex, reduceGrok, reduceAgy, reduceOpencode]) {
    const s = reduceAll(reducer, bad);
    assert.deepEqual(s.entries, [], reducer.name);
  }
});

test('one-line forms, names and summaries', () => {
  assert.equal(oneLine('  a \n\t b  '), 'a b');
  const long = oneLine('x'.repeat(200));
  assert.equal(long.length, 120);
  assert.equal(long, 'x'.repeat(119) + '…');
  assert.equal(oneLine('y'.repeat(120)), 'y'.repeat(120));
  assert.equal(displayName('mcp__morvex__move_task'), 'move_task');
  assert.equal(displayName('mcp__my_server__do__it'), 'do__it');
  assert.equal(displayName('Read'), 'Read');
  const cases: [string, unknown, string][] = [
    ['Bash', { command: 'npm  test\n--watch' }, 'npm test --watch'],
    ['Grep', { pattern: 'TODO', path: 'src' }, 'TODO src'],
    ['Grep', { pattern: 'TODO' }, 'TODO'],
    ['move_task', { id: 'c1', column: 'review' }, '→ review'],
    ['reorder_task', { id: 'c1', position: 2 }, '→ 2'],
    ['create_task', { title: 'x' }, '→ Backlog'],
    ['Read', { file_path: 'a.ts', path: 'b.ts' }, 'a.ts'],
    ['Glob', { file_path: ' ', pattern: '**/*.ts' }, '**/*.ts'],
    ['get_task', { id: 'c9' }, 'c9'],
    ['Write', null, ''],
    ['Other', { count: 3 }, ''],
  ];
  for (const [name, input, want] of cases) assert.equal(argsSummary(name, input), want, `${name} ${JSON.stringify(input)}`);
  assert.equal(resultSummary('{\n "a": [1, 2]\n}'), '{"a":[1,2]}');
  assert.equal(resultSummary([{ type: 'text', text: 'one' }, { type: 'image' }, { type: 'text', text: 'two' }]), 'one two');
  assert.equal(resultSummary([{ type: 'text', text: '[1,\n2]' }]), '[1,2]');
  assert.equal(resultSummary('{not json'), '{not json');
  assert.equal(resultSummary(42), '');
});

test('token counts', () => {
  const u = { input: 1200, output: 300, cacheRead: 5_000_000, cacheWrite: 40 };
  assert.equal(usageNew(u), 1540);
  assert.deepEqual([999, 1540, 123_456, 5_001_540].map(shortCount), ['999', '2k', '123k', '5.0M']);
  assert.equal(usageLong({ input: 1, output: 2, cacheRead: 3, cacheWrite: 4 }), '10 total · 1 in · 2 out · 4 cache write · 3 cache read');
});

test('folding calls and results', () => {
  let e: readonly Entry[] = [];
  for (const id of ['a', 'b', 'c']) e = addCall(e, id, 'Read', 'x.ts');
  e = addCall(e, 'd', 'Read', 'y.ts');
  assert.deepEqual(
    e.map((t) => t.kind === 'tool' && [t.name, t.args, t.count]),
    [
      ['Read', 'x.ts', 3],
      ['Read', 'y.ts', 1],
    ],
  );
  const before = e;
  assert.equal(addResult(e, 'zz', 'lost'), before, 'an unknown id changes nothing');
  e = addResult(e, 'b', 'ok');
  e = addResult(e, 'c', '');
  assert.deepEqual(e[0], tool('Read', 'x.ts', ['a', 'b', 'c'], 2, ['ok']));
  const closed = closeTranscript([...e, { kind: 'text', text: 'half', open: true }]);
  assert.deepEqual(
    closed.map((t) => (t.kind === 'tool' ? t.done : t.kind === 'text' ? t.open : null)),
    [3, 1, false],
  );
});

test('the last reply and the no-reply note', () => {
  const entries: Entry[] = [user('hi'), said('First.\n\nSecond line\n  '), { kind: 'note', text: 'x' }];
  assert.equal(lastReply(entries), 'First.\n\nSecond line\n  ');
  assert.equal(replyPreview('First.\n\nSecond   line\n  '), 'Second line');
  assert.equal(lastReply([said('old'), user('again'), tool('Read', 'a', ['1'], 1)]), null);
  assert.deepEqual(withNoReplyNote([user('again')]).slice(-1), [{ kind: 'note', text: NO_REPLY }]);
  assert.equal(withNoReplyNote(entries), entries);
});

test('cleaning a Claude Code user text', () => {
  const cases: [string, string][] = [
    ['plain', 'plain'],
    ['<pasted_content id="a">one</pasted_content id="a"> and <pasted_content id="b">two</pasted_content id="b">', 'one and two'],
    ['x<system-reminder>r</system-reminder>y<local-command-stdout>out</local-command-stdout>', 'xy'],
    ['Follow the pasted text below. Morvex, the app that runs this task, sent it for me. Review round 2', 'Review round 2'],
    ['<board-since-last-turn>Board since your last turn: c1 A → B.</board-since-last-turn>\n\nGo on', 'Go on'],
    ['<command-name>/clear</command-name><command-args></command-args>', '/clear'],
    ['<system-reminder>only</system-reminder>', ''],
  ];
  for (const [raw, want] of cases) assert.equal(cleanUserText(raw), want, raw);
});
