// Sketches as the window binds them: the assistant's sketch, comment and reply lines, and set_sketch and edit_sketch
// proposals, against a real project folder; forged ones write nothing and the lines behind them still apply.
import assert from 'node:assert/strict';
import { appendFileSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterEach, beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { followAssistantLogs, resetLogParts, stopAssistantLogs } from '../../../web/proposals/assistantLog';
import { answerProposal, resetProposals, resetAppliers } from '../../../web/proposals/proposals';
import { describeProposal } from '../../../web/proposals/describe';
import { resetProjects, type ProjectRecord } from '../../../web/project/project';
import { bindSketches } from '../../../web/sketches/bind';
import { until } from '../../support/clock';
import { useTempHome } from '../../support/host';
import { onNotice } from '../../support/notices';
import { resetServices } from '../../support/services';
import { assistantLine } from '../../support/logKey';

beforeEach(() => {
  board.resetBoards();
  resetServices();
  resetProposals();
  resetProjects();
  resetLogParts();
  resetAppliers();
});
afterEach(() => stopAssistantLogs());

async function setUp() {
  const { root } = await useTempHome();
  const folder = join(root, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'P', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], assistant: { tabs: [{ id: '1' }] } }));
  const notices: string[] = [];
  onNotice((n) => void notices.push(n.text));
  bindSketches();
  const log = join(folder, 'events', 'assistant.jsonl');
  const at = Math.floor(Date.now() / 1000);
  const line = (m: Record<string, unknown>) => appendFileSync(log, assistantLine(m, at));
  const count = () => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')).assistant as { consumedEvents?: number }).consumedEvents;
  const answer = (id: string) => JSON.parse(readFileSync(join(folder, 'answers', `${id}.json`), 'utf8'));
  const sketchFile = (name: string) => join(folder, 'sketches', `${name}.json`);
  return { folder, notices, line, count, answer, sketchFile, at };
}

const flow = { name: 'flow', title: 'Flow', nodes: [{ id: 'a', label: 'A' }], edges: [], groups: [], positions: {} };

test("the assistant's sketch, comment and reply lines; forged ones are refused and the rest apply", async () => {
  const s = await setUp();
  s.line({ type: 'sketch', id: 'aa000001', sketch: { ...flow, name: '../board' } });
  s.line({ type: 'sketch', id: 'aa000002', sketch: flow });
  s.line({ type: 'sketch', id: 'aa000003', sketch: { ...flow, name: 'bad', edges: [{ from: 'a', to: 'a' }] } });
  s.line({ type: 'sketchComment', id: 'abcdef01', sketch: 'flow', anchor: { kind: 'node', id: 'a' }, body: 'Why A?' });
  s.line({ type: 'sketchComment', id: 'abcdef02', sketch: '../board', anchor: { kind: 'sketch' }, body: 'x' });
  s.line({ type: 'sketchComment', id: 'ABCDEF03', sketch: 'flow', anchor: { kind: 'sketch' }, body: 'x' });
  s.line({ type: 'sketchComment', id: 'abcdef04', sketch: 'flow', anchor: { kind: 'box', id: 'a' }, body: 'x' });
  s.line({ type: 'sketchComment', id: 'abcdef05', sketch: 'flow', anchor: { kind: 'sketch' }, body: 5 });
  s.line({ type: 'sketchReply', comment: 'abcdef09', sketch: 'flow', body: 'to nothing' });
  s.line({ type: 'sketchReply', comment: 'abcdef01', sketch: 'flow', body: 'Because.' });
  await followAssistantLogs(['p1']);
  await until(() => s.count() === 10, 'the count stored');

  assert.equal(s.answer('aa000001').status, 'refused');
  assert.equal(s.answer('aa000002').status, 'written');
  assert.equal(s.answer('aa000003').reason, 'Could not save the sketch the assistant drew: `edges[0]` joins `a` to itself.');
  assert.equal(JSON.parse(readFileSync(s.sketchFile('flow'), 'utf8')).rev, 0);
  assert.deepEqual(readdirSync(join(s.folder, 'sketches')).sort(), ['comments', 'flow.json']);
  const comments = JSON.parse(readFileSync(join(s.folder, 'sketches', 'comments', 'flow.json'), 'utf8')).comments;
  assert.deepEqual(comments, [
    {
      id: 'abcdef01',
      at: s.at,
      from: 'assistant',
      anchor: { kind: 'node', id: 'a' },
      body: 'Why A?',
      replies: [{ at: s.at, from: 'assistant', body: 'Because.' }],
    },
  ]);
  assert.deepEqual(s.notices, [
    'Could not save the sketch the assistant drew: "../board" is not a sketch name: lower-case letters, digits and dashes.',
    'Could not save the sketch the assistant drew: `edges[0]` joins `a` to itself.',
    'Could not save the comment the assistant left on a sketch: "../board" is not a sketch name: lower-case letters, digits and dashes.',
    'Could not save the comment the assistant left on a sketch: "ABCDEF03" is not a comment id.',
    'Could not save the comment the assistant left on a sketch: The comment is anchored to nothing a sketch has.',
    'Could not save the comment the assistant left on a sketch: The comment has no text.',
    "Could not save the assistant's reply on a sketch: The sketch flow has no comment abcdef09 to reply to.",
  ]);
  assert.ok(!s.notices.some((n) => n.includes('cannot save that yet')));
  // "../board" never reached board.json.
  const { assistant: _a, ...rest } = JSON.parse(readFileSync(join(s.folder, 'board.json'), 'utf8'));
  assert.deepEqual(rest, { version: 2, tasks: [] });
});

test('set_sketch and edit_sketch proposals apply through the store; a stale or malformed one fails and writes nothing', async () => {
  const s = await setUp();
  const project = 'p1';
  const propose = (id: string, tool: string, args: Record<string, unknown>) => ({ id, tool, args });
  const ctx = {
    board: { version: 2, tasks: [] } as unknown as board.Board,
    project: { id: 'p1', name: 'P', repos: [] } as unknown as ProjectRecord,
    working: 0,
    limit: 3,
  };

  const add = propose('bb000001', 'edit_sketch', {
    name: 'flow',
    title: 'Flow',
    rev: 0,
    ops: [
      { op: 'add_node', id: 'b', label: 'B' },
      { op: 'add_edge', from: 'a', to: 'b' },
    ],
  });
  assert.equal(describeProposal(add, ctx), 'Add 1 box and add 1 arrow in the Flow sketch.');
  assert.deepEqual(await answerProposal(project, propose('bb000000', 'set_sketch', { sketch: flow }), true), { stayed: [] });
  const applied = await answerProposal(project, add, true);
  assert.ok(!('failed' in applied), JSON.stringify(applied));
  const text = readFileSync(s.sketchFile('flow'), 'utf8');
  assert.equal(JSON.parse(text).rev, 1);

  const cases: [string, Record<string, unknown>, string][] = [
    [
      'edit_sketch',
      { name: 'flow', rev: 0, ops: [{ op: 'set_title', title: 'X' }] },
      '`flow` is at rev 1, and this change was made against rev 0. Nothing was written: read it again and redo the change on what is there now.',
    ],
    ['edit_sketch', { name: 'flow', rev: 1, ops: [] }, 'The change holds no ops. Nothing was written.'],
    ['edit_sketch', { name: 'flow', rev: '1', ops: [{ op: 'set_title', title: 'X' }] }, 'The change names no whole-number rev. Nothing was written.'],
    [
      'edit_sketch',
      { name: '../board', rev: 1, ops: [{ op: 'set_title', title: 'X' }] },
      '"../board" is not a sketch name: lower-case letters, digits and dashes.',
    ],
    ['set_sketch', { sketch: 'flow' }, 'The change holds no sketch. Nothing was written.'],
    [
      'set_sketch',
      { sketch: { ...flow, rev: 0 } },
      '`flow` is at rev 1, and this change was made against rev 0. Nothing was written: read it again and redo the change on what is there now.',
    ],
    ['set_document', { document: { name: 'plan', text: 'x' } }, 'The set_document applier was called before start-up bound it.'],
  ];
  for (const [tool, args, want] of cases) {
    const got = await answerProposal(project, propose('bb000009', tool, args), true);
    assert.deepEqual(got, { failed: want }, tool);
  }
  assert.equal(readFileSync(s.sketchFile('flow'), 'utf8'), text);
  assert.ok(!existsSync(join(s.folder, 'docs')));
});
