import assert from 'node:assert/strict';
import { appendFileSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { appendEvent, parseLine, readFrom, readLines, signedLine, splitLines } from '../../../web/events/log';
import { alreadyApplied, effectiveConsumed } from '../../../web/events/guard';
import { FakeClock } from '../../support/clock';
import { useTempHome } from '../../support/host';
import { signedText } from '../../support/logKey';

test('parse_line: JSON objects; hook lines normalised by their agent; the rest is nothing', () => {
  const table: [string, unknown][] = [
    ['{"at":1,"morvex":{"type":"sent"}}', { at: 1, morvex: { type: 'sent' } }],
    ['{ "at": 1, "morvex": { "type": "note", "line": "x" } }', { at: 1, morvex: { type: 'note', line: 'x' } }],
    ['{"at":2,"hook":{"hook_event_name":"Stop"}}', { at: 2, hook: { hook_event_name: 'Stop' } }],
    ['{"at":2,"agent":"opencode","hook":{"hook_event_name":"session.idle"}}', { at: 2, agent: 'opencode', hook: { hook_event_name: 'Stop' } }],
    ['{"at":2,"agent":"gemini","hook":{"hook_event_name":"Stop"}}', null],
    ['{"at":2,"agent":"grok","hook":{"hook_event_name":"SessionStart","source":"clear"}}', null],
    ['{"at":2,"hook":"Stop"}', null],
    ['{"at":2,"hook":', null],
    ['[1,2]', null],
    ['"text"', null],
  ];
  for (const [text, want] of table) assert.deepEqual(parseLine(text), want, text);
});

test('lines are the non-empty lines that end in a newline', () => {
  assert.deepEqual(splitLines(''), []);
  assert.deepEqual(splitLines('{"a":1}'), []);
  assert.deepEqual(splitLines('a\n\n  \nb\n{"half'), ['a', 'b']);
  assert.deepEqual(splitLines('a\r\nb\n'), ['a\r', 'b']);
});

test('reading a log: missing, whole, from an index, after a cut', async () => {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p', 'events');
  assert.deepEqual(await readLines('c1', 'p'), []);
  assert.equal(await readFrom('c1', 0, 'p'), null);
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'c1.jsonl');
  writeFileSync(
    file,
    ['{"at":1,"morvex":{"type":"sent"}}', 'not json', '', '{"at":3,"hook":{"hook_event_name":"Stop"}}', '{"at":4,"morvex":{"type":"interr'].join(
      '\n',
    ),
  );
  assert.deepEqual(await readLines('c1', 'p'), [
    { at: 1, morvex: { type: 'sent' } },
    { at: 3, hook: { hook_event_name: 'Stop' } },
  ]);
  assert.deepEqual(await readLines('c1', 'p', 1), [{ at: 1, morvex: { type: 'sent' } }]);
  // The unparseable line keeps its place; the torn last line is not a line yet.
  assert.deepEqual(await readFrom('c1', 1, 'p'), { lines: [{ at: 3, hook: { hook_event_name: 'Stop' }, n: 2 }], total: 3 });
  assert.equal(await readFrom('c1', 3, 'p'), null);
  // Asked past the end: the log was cut, so it is read from 0.
  assert.equal((await readFrom('c1', 9, 'p'))!.lines[0]!.n, 0);
  appendFileSync(file, 'upted"}}\n');
  assert.deepEqual((await readFrom('c1', 3, 'p'))!.lines, [{ at: 4, morvex: { type: 'interrupted' }, n: 3 }]);
  await assert.rejects(readLines('../x', 'p'), /not a log name: \.\.\/x/);
});

test("append_event writes one whole line with the time in seconds, creating the log; the assistant's log's lines signed", async () => {
  const clock = new FakeClock(1_700_000_000_999);
  const { root } = await useTempHome({ clock });
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  await appendEvent('assistant', { type: 'said', text: 'a\nb' }, 'p');
  await appendEvent('assistant', { type: 'answer', proposal: 'ab12cd34', ok: true }, 'p');
  await appendEvent('c1', { type: 'sent' }, 'p');
  assert.equal(
    readFileSync(join(root, 'projects', 'p', 'events', 'assistant.jsonl'), 'utf8'),
    signedText({ at: 1700000000, morvex: { type: 'said', text: 'a\nb' } }) +
      '\n' +
      signedText({ at: 1700000000, morvex: { type: 'answer', proposal: 'ab12cd34', ok: true } }) +
      '\n',
  );
  assert.equal(readFileSync(join(root, 'projects', 'p', 'events', 'c1.jsonl'), 'utf8'), '{"at":1700000000,"morvex":{"type":"sent"}}\n');
  // Read back, each is known as signed with the run's key; the same words unsigned, or under another key, are not.
  const texts = [
    ...readFileSync(join(root, 'projects', 'p', 'events', 'assistant.jsonl'), 'utf8')
      .trimEnd()
      .split('\n'),
    '{"at":1700000000,"morvex":{"type":"sent"}}',
    signedText({ at: 1700000000, morvex: { type: 'sent' } }, 'a'.repeat(64)),
    signedText({ at: 1700000000, morvex: { type: 'sent' } }).replace('"sent"', '"said"'),
  ];
  const signed = await Promise.all(texts.map((t) => signedLine(parseLine(t)!)));
  assert.deepEqual(signed, [true, true, false, false, false]);
});

test('appends issued without waiting land in the order they were issued, however the writes finish', async () => {
  const { root, host } = await useTempHome();
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  const write = host.appendText.bind(host);
  let calls = 0;
  // The first write is the slow one.
  host.appendText = async (path, text) => {
    if (calls++ === 0) await new Promise((r) => setTimeout(r, 50));
    return write(path, text);
  };
  await Promise.all([appendEvent('assistant', { type: 'ask', id: 'a' }, 'p'), appendEvent('assistant', { type: 'ask', id: 'b' }, 'p')]);
  const ids = readFileSync(join(root, 'projects', 'p', 'events', 'assistant.jsonl'), 'utf8')
    .trim()
    .split('\n')
    .map((l) => JSON.parse(l).morvex.id);
  assert.deepEqual(ids, ['a', 'b']);
});

test('the guard counts no line of a replaced log as applied', async () => {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p', 'events');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 'c1.jsonl');
  writeFileSync(file, '{"at":1,"morvex":{"type":"create","id":"a"}}\n{"at":1,"morvex":{"type":"note","line":"n"}}\n');
  const create = { at: 1, morvex: { type: 'create', id: 'a' }, n: 0 };
  const note = { at: 1, morvex: { type: 'note', line: 'n' }, n: 1 };
  // [stored count, total seen, mark, effective]
  const table: [number, number, number | null, number][] = [
    [1, 2, null, 1], // the log holds the count
    [5, 2, 5, 0], // the whole old log was applied before it was replaced
    [4, 2, null, 0], // the log is now shorter than the count
  ];
  for (const [stored, total, mark, want] of table) assert.equal(await effectiveConsumed('c1', 'p', stored, total, mark), want, `${stored} ${mark}`);
  // The count is ahead of what the batch saw, but the log grew to hold it meanwhile.
  writeFileSync(file, readFileSync(file, 'utf8').repeat(2));
  assert.equal(await effectiveConsumed('c1', 'p', 3, 2, null), 3);

  assert.equal(await alreadyApplied('c1', 'p', 1, 2, null, create), true);
  assert.equal(await alreadyApplied('c1', 'p', 5, 2, 5, create), false);
  assert.equal(await alreadyApplied('c1', 'p', 2, 2, null, note), false, 'only creating types are guarded');
});
