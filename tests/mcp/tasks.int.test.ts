// The card tools over stdin/stdout of `morvex --mcp`, as an agent program calls them.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';

const morvex = join(process.env.MORVEX_BUILD!, 'morvex');

type Call = { name: string; arguments?: unknown };
type Answer = { isError?: boolean; text: string };

// A project with repos web and docs (read-only), a board of 60 cards and one card filed on the log.
function project() {
  const dir = mkdtempSync(join(tmpdir(), 'morvex-tasks-'));
  mkdirSync(join(dir, 'events'));
  writeFileSync(
    join(dir, 'project.json'),
    JSON.stringify({
      name: 'Shop',
      repos: [
        { name: 'web', path: '/w' },
        { name: 'docs', path: '/d', readOnly: true },
        { name: 'api', path: '/a' },
      ],
    }),
  );
  const tasks = Array.from({ length: 60 }, (_, i) => ({
    id: `c${String(i).padStart(7, '0')}`,
    title: `Card ${i}`,
    body: '',
    column: i % 2 ? 'review' : 'backlog',
    repos: ['web'],
  }));
  writeFileSync(join(dir, 'board.json'), JSON.stringify({ version: 2, tasks }));
  return dir;
}

function serve(dir: string, env: Record<string, string>, calls: Call[]): Answer[] {
  const input = calls.map((params, i) => JSON.stringify({ jsonrpc: '2.0', id: i + 1, method: 'tools/call', params })).join('\n') + '\n';
  const r = spawnSync(morvex, ['--mcp'], { input, env: { ...process.env, MORVEX_PROJECT: dir, ...env }, encoding: 'utf8', maxBuffer: 1 << 30 });
  assert.equal(r.status, 0, r.stderr);
  return r.stdout
    .trimEnd()
    .split('\n')
    .map((line) => {
      const { result } = JSON.parse(line);
      return { isError: result.isError, text: result.content[0].text };
    });
}

function log(dir: string, name: string) {
  return readFileSync(join(dir, 'events', `${name}.jsonl`), 'utf8')
    .trimEnd()
    .split('\n')
    .map((l) => JSON.parse(l));
}

test('list_tasks caps its rows, get_task knows cards only on the log', () => {
  const dir = project();
  writeFileSync(
    join(dir, 'events', 'c0000001.jsonl'),
    JSON.stringify({ at: 1, morvex: { type: 'create', id: 'f0000001', title: 'Just filed', repos: ['web'], start: false } }) + '\n',
  );
  const [capped, zero, onLog, own] = serve(dir, { MORVEX_TASK: 'c0000001' }, [
    { name: 'list_tasks', arguments: { limit: 500 } },
    { name: 'list_tasks', arguments: { limit: 0 } },
    { name: 'get_task', arguments: { id: 'f0000001' } },
    { name: 'get_task' },
  ]);
  const listed = JSON.parse(capped!.text);
  assert.equal(listed.count, 60);
  assert.equal(listed.tasks.length, 50);
  assert.equal(listed.tasks[0].id, 'c0000000');
  assert.equal(listed.tasks[30].column, 'review', 'Backlog first, then Review');
  assert.deepEqual(zero, { isError: true, text: 'The limit is how many tasks to answer with, so it is 1 or more.' });
  assert.deepEqual(onLog, {
    isError: true,
    text: 'Task f0000001 is Just filed. It was filed to the log. The board has not read it yet. Try again in a moment.',
  });
  assert.equal(JSON.parse(own!.text).title, 'Card 1');
});

test('show_task appends one show line; create_task files a create line', () => {
  const dir = project();
  const [shown, missing, filed] = serve(dir, { MORVEX_ROLE: 'assistant', MORVEX_TAB: '2' }, [
    { name: 'show_task', arguments: { id: 'c0000003' } },
    { name: 'show_task', arguments: { id: 'nope' } },
    { name: 'create_task', arguments: { title: 'Fix login', body: 'The button.' } },
  ]);
  assert.equal(shown!.isError, undefined);
  assert.deepEqual(missing, { isError: true, text: 'No card with ID nope exists on this board.' });
  const { id, column } = JSON.parse(filed!.text);
  assert.match(id, /^[0-9a-f]{8}$/);
  assert.equal(column, 'backlog');
  const lines = log(dir, 'assistant');
  assert.equal(lines.length, 2);
  assert.deepEqual(lines[0].morvex, { type: 'show', id: 'c0000003', tab: '2' });
  assert.deepEqual(lines[1].morvex, { type: 'create', id, title: 'Fix login', body: 'The button.', repos: ['web', 'api'], start: false, tab: '2' });
  assert.ok(Number.isInteger(lines[1].at));
});

test('complete and reply append to the card log', () => {
  const dir = project();
  const answers = serve(dir, { MORVEX_TASK: 'c0000005' }, [
    { name: 'complete', arguments: { summary: ' Faster ', risks: ['cache'] } },
    { name: 'reply', arguments: { comment: 'r1', body: 'Done.\nSee a1b2.' } },
    { name: 'reply', arguments: { comment: '  ', body: 'x' } },
    { name: 'name_chat', arguments: { title: 'x' } },
  ]);
  assert.equal(JSON.parse(answers[0]!.text).signalled, 'complete');
  assert.equal(JSON.parse(answers[1]!.text).comment, 'r1');
  assert.equal(answers[2]!.isError, true);
  assert.deepEqual(answers[3], { isError: true, text: 'No such tool.' }, "name_chat is the assistant's");
  assert.deepEqual(
    log(dir, 'c0000005').map((l) => l.morvex),
    [
      { type: 'complete', summary: 'Faster', risks: '["cache"]' },
      { type: 'reply', comment: 'r1', body: 'Done.\nSee a1b2.' },
    ],
  );
});
