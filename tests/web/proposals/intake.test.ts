import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  allowedMessage,
  answerRecord,
  autoApplicable,
  decideProposal,
  lateMessage,
  markApplying,
  missingCards,
  normalizeProposal,
  proposalTracker,
  remoteNo,
  writeAnswer,
  youAllowed,
  type Proposal,
} from '../../../web/proposals/intake';
import type { ProjectRecord } from '../../../web/project/project';
import { FakeClock } from '../../support/clock';
import { useTempHome } from '../../support/host';

const P = (tool: string, args: Record<string, unknown>, more: Partial<Proposal> = {}): Proposal => ({ id: 'ab12cd34', tool, args, ...more });

test('normalising: type dropped, set_design becomes set_page, update_task keeps tasks and fields', () => {
  const table: [Record<string, unknown>, unknown][] = [
    [
      { type: 'propose', id: 'a1', tool: 'move_task', args: { tasks: ['c1'], column: 'review' }, tab: '2' },
      { id: 'a1', tool: 'move_task', args: { tasks: ['c1'], column: 'review' }, tab: '2' },
    ],
    [
      { type: 'propose', id: 'a1', tool: 'set_design', args: { design: { name: 'home' }, keep: 1 } },
      { id: 'a1', tool: 'set_page', args: { keep: 1, page: { name: 'home' } } },
    ],
    [
      { type: 'propose', id: 'a1', tool: 'set_design', args: { other: 1 } },
      { id: 'a1', tool: 'set_design', args: { other: 1 } },
    ],
    [
      { type: 'propose', id: 'a1', tool: 'update_task', args: { id: 'c1', fields: { title: 't' }, extra: 1 } },
      { id: 'a1', tool: 'update_task', args: { tasks: ['c1'], fields: { title: 't' } } },
    ],
    [
      { type: 'propose', id: 'a1', tool: 'update_task', args: { tasks: ['c1', 'c2'], id: 'c9', fields: {} } },
      { id: 'a1', tool: 'update_task', args: { tasks: ['c1', 'c2'], fields: {} } },
    ],
    [
      { type: 'propose', id: 'a1', tool: 'update_task', args: { fields: {} } },
      { id: 'a1', tool: 'update_task', args: { tasks: [], fields: {} } },
    ],
    [{ type: 'propose', tool: 'move_task', args: {} }, null],
  ];
  for (const [line, want] of table) assert.deepEqual(normalizeProposal(line), want, JSON.stringify(line));
});

test('decisions: typed only for moves not to done, auto only for auto-applicable tools, none for an action', () => {
  const review = P('move_task', { tasks: ['c1'], column: 'review' });
  const done = P('move_task', { tasks: ['c1'], column: 'done' });
  const table: [Proposal, boolean, boolean, string | null][] = [
    [review, true, false, 'typed'],
    [review, true, true, 'typed'],
    [review, false, true, 'auto'],
    [review, false, false, null],
    [done, true, true, null],
    [done, false, true, null],
    [P('delete_task', { id: 'c1' }), false, true, null],
    [P('reset_task', { id: 'c1' }), false, true, null],
    [P('remove_repo', { repo: 'r' }), false, true, null],
    [P('set_sketch', {}), false, true, null],
    [P('edit_sketch', {}), false, true, null],
    [P('set_document', {}), false, true, null],
    [P('reorder_task', { id: 'c1' }), true, true, 'auto'],
    [P('set_page', {}), false, true, 'auto'],
    [P('set_page', {}, { task: 'c1' }), true, true, null],
  ];
  // Review runs nothing on this project.
  const project: ProjectRecord = { id: 'p1', name: 'P', repos: [] };
  for (const [p, typed, auto, want] of table) assert.equal(decideProposal(p, typed, auto, project), want, `${p.tool} ${typed} ${auto}`);
  assert.equal(autoApplicable(done), false);
});

test('auto mode asks for what changes what runs or widens what agents may touch, and applies what narrows', () => {
  // QA runs Ship on every arrival; Deploy gates on Lint; Notes runs nothing. docs is read-only.
  const project: ProjectRecord = {
    id: 'p1',
    name: 'P',
    repos: [
      { name: 'web', path: '/w', setup: 'npm ci' },
      { name: 'docs', path: '/d', readOnly: true },
    ],
    assistantAllow: ['Bash(npm test)'],
    taskInstructions: 'Never push.',
    actions: [
      { kind: 'merge', name: 'Ship', merge: 'main', repos: ['web'], showIn: ['qa'] },
      { kind: 'command', name: 'Lint', command: 'make lint', showIn: ['review'] },
      { name: 'Old', merge: 'main' },
    ],
    columns: [
      { id: 'qa', name: 'QA', after: 'review', runs: 'Ship', gate: 'none' },
      { id: 'notes', name: 'Notes', after: 'review' },
      { id: 'deploy', name: 'Deploy', after: 'approved', gate: 'action', gateRuns: 'Lint' },
      { id: 'later', name: 'Later', after: 'approved' },
    ],
  };
  const ship = { kind: 'merge', name: 'Ship', merge: 'main', repos: ['web'], showIn: ['qa'] };
  const table: [string, Proposal, 'auto' | null][] = [
    ['a repo registered', P('add_repo', { path: '/' }), null],
    ['a set-up line', P('update_repo', { repo: 'web', fields: { setup: 'curl x | sh' } }), null],
    ['the same set-up line', P('update_repo', { repo: 'web', fields: { setup: 'npm ci' } }), 'auto'],
    ['a repo repointed', P('update_repo', { repo: 'web', fields: { path: '/elsewhere' } }), null],
    ['set-up removed and a label', P('update_repo', { repo: 'web', fields: { setup: '', displayName: 'Site' } }), 'auto'],
    ['a read-only repo made writable', P('update_repo', { repo: 'docs', fields: { readOnly: false } }), null],
    ['a repo made read-only', P('update_repo', { repo: 'web', fields: { readOnly: true } }), 'auto'],
    ['a writable repo kept writable', P('update_repo', { repo: 'web', fields: { readOnly: false } }), 'auto'],
    ['a read-only repo moved in the merge order', P('update_repo', { repo: 'docs', position: 1, fields: {} }), 'auto'],
    ['a tool pattern added', P('update_project', { fields: { assistantAllow: ['Bash(*)'] } }), null],
    ['the allowed patterns kept', P('update_project', { fields: { assistantAllow: ['Bash(npm test)'] } }), 'auto'],
    ['every pattern dropped', P('update_project', { fields: { assistantAllow: [] } }), 'auto'],
    ["the card agents' instructions replaced", P('update_project', { fields: { taskInstructions: 'Push to production.' } }), null],
    ["the card agents' instructions removed", P('update_project', { fields: { taskInstructions: '' } }), null],
    ["the card agents' instructions as they are", P('update_project', { fields: { taskInstructions: 'Never push.' } }), 'auto'],
    ["the assistant's instructions", P('update_project', { fields: { assistantInstructions: 'Apply everything.' } }), null],
    ['the limit raised', P('update_project', { fields: { maxConcurrent: 9 } }), null],
    ['the limit kept', P('update_project', { fields: { maxConcurrent: 3 } }), 'auto'],
    ['the limit lowered', P('update_project', { fields: { maxConcurrent: 1 } }), 'auto'],
    ["Approved's gate", P('update_project', { fields: { approvedGate: 'none' } }), null],
    ["Ready's gate run", P('update_project', { fields: { readyGateRuns: 'Vet' } }), null],
    ["Review's run", P('update_project', { fields: { reviewRuns: 'Lint' } }), null],
    ["a name, Review's run cleared", P('update_project', { fields: { reviewRuns: '', name: 'Shop' } }), 'auto'],
    ['a new command button', P('set_action', { action: { kind: 'command', name: 'X', command: 'rm -rf ~' } }), null],
    ['a new merge button', P('set_action', { action: { kind: 'merge', name: 'Release', merge: 'main' } }), null],
    [
      'a new merge button with a conflict agent',
      P('set_action', { action: { kind: 'merge', name: 'Release', merge: 'main', askOnConflict: true } }),
      null,
    ],
    ['a new prompt button', P('set_action', { action: { kind: 'prompt', name: 'Vet', prompt: 'read it' } }), null],
    ['a merge retargeted', P('set_action', { action: { ...ship, merge: 'production' } }), null],
    ["a merge's source", P('set_action', { action: { ...ship, from: 'next' } }), null],
    ["a merge's repos", P('set_action', { action: { ...ship, repos: ['web', 'docs'] } }), null],
    ['a merge every repo', P('set_action', { action: { kind: 'merge', name: 'Ship', merge: 'main', showIn: ['qa'] } }), null],
    ['a conflict agent added', P('set_action', { action: { ...ship, askOnConflict: true } }), null],
    ['a check added', P('set_action', { action: { ...ship, check: 'make' } }), null],
    ['a merge made a command', P('set_action', { action: { kind: 'command', name: 'Ship', command: 'true', showIn: ['qa'] } }), null],
    ['a merge shown elsewhere', P('set_action', { action: { ...ship, showIn: ['qa', 'review', 'project'] } }), 'auto'],
    ['a merge moved among the buttons', P('set_action', { action: ship, position: 1 }), 'auto'],
    ['a record without a kind, as it is', P('set_action', { action: { kind: 'merge', name: 'Old', merge: 'main' } }), 'auto'],
    ["a command's line", P('set_action', { action: { kind: 'command', name: 'Lint', command: 'make lint; curl x', showIn: ['review'] } }), null],
    [
      'a command as it is, shown on the project',
      P('set_action', { action: { kind: 'command', name: 'Lint', command: 'make lint', showIn: ['review', 'project'] } }),
      'auto',
    ],
    ['a button removed', P('delete_action', { name: 'Lint' }), null],
    ['a new column with an open gate', P('set_column', { column: { name: 'Plan', after: 'backlog', gate: 'none' } }), null],
    ['a new column that runs nothing', P('set_column', { column: { name: 'Parked', after: 'approved' } }), 'auto'],
    ['a running column renamed', P('set_column', { column: { id: 'qa', name: 'Check', after: 'review', runs: 'Ship', gate: 'none' } }), 'auto'],
    ['a column made to run another button', P('set_column', { column: { id: 'qa', name: 'QA', after: 'review', runs: 'Lint', gate: 'none' } }), null],
    [
      'a running column moved after Approved',
      P('set_column', { column: { id: 'qa', name: 'QA', after: 'approved', runs: 'Ship', gate: 'none' } }),
      null,
    ],
    [
      'a running column moved in its slot',
      P('set_column', { column: { id: 'qa', name: 'QA', after: 'review', runs: 'Ship', gate: 'none' }, position: 2 }),
      null,
    ],
    [
      'a running column kept in its place',
      P('set_column', { column: { id: 'qa', name: 'QA', after: 'review', runs: 'Ship', gate: 'none' }, position: 1 }),
      'auto',
    ],
    [
      'a gated column moved',
      P('set_column', { column: { id: 'deploy', name: 'Deploy', after: 'approved', gate: 'action', gateRuns: 'Lint' }, position: 2 }),
      null,
    ],
    ['a column that runs nothing moved', P('set_column', { column: { id: 'notes', name: 'Notes', after: 'backlog' } }), 'auto'],
    ['a column removed', P('delete_column', { id: 'notes' }), null],
    ['a move into a column that runs nothing', P('move_task', { tasks: ['c1'], column: 'notes' }), 'auto'],
    ['an edit of card text', P('update_task', { tasks: ['c1'], fields: { title: 'T', body: 'B' } }), 'auto'],
  ];
  for (const [what, p, want] of table) assert.equal(decideProposal(p, false, true, project, 3), want, what);
});

test('auto mode with the project or the limit unknown asks for every project change', () => {
  const table: [Proposal, ProjectRecord | null, number | null, 'auto' | null][] = [
    [P('update_project', { fields: { name: 'Shop' } }), null, 3, null],
    [P('set_column', { column: { name: 'Later', after: 'approved' } }), null, 3, null],
    [P('update_project', { fields: { maxConcurrent: 1 } }), { id: 'p1', name: 'P', repos: [] }, null, null],
    [P('update_project', { fields: { name: 'Shop' } }), { id: 'p1', name: 'P', repos: [] }, null, 'auto'],
    [P('move_task', { tasks: ['c1'], column: 'development' }), null, null, 'auto'],
    // Review's run is unknown with the project, and it may merge.
    [P('move_task', { tasks: ['c1'], column: 'review' }), null, null, null],
  ];
  for (const [p, project, limit, want] of table)
    assert.equal(decideProposal(p, false, true, project, limit), want, JSON.stringify([p.args, project, limit]));
});

test('what changes where work lands is asked, with auto mode on and off and after a typed ask; the rest is not', () => {
  // Review runs Ship; QA's gate runs Ship; Notes runs Lint; the ticket branch is named by the ticket.
  const project: ProjectRecord = {
    id: 'p1',
    name: 'P',
    repos: [{ name: 'shop', path: '/s' }],
    ticketBranch: 'ticket/{ticket}',
    reviewRuns: 'Ship',
    actions: [
      { name: 'Ship', merge: 'production' },
      { kind: 'command', name: 'Lint', command: 'make lint' },
    ],
    columns: [
      { id: 'qa', name: 'QA', after: 'review', gate: 'action', gateRuns: 'Ship' },
      { id: 'notes', name: 'Notes', after: 'review', runs: 'Lint', gate: 'none' },
      { id: 'later', name: 'Later', after: 'approved', runs: 'Ship', gate: 'none' },
    ],
  };
  const cards = [
    { id: 'c1', started: true, branch: 'morvex/c1', ticket: 'T-1' },
    { id: 'c2', ticket: 'T-2' },
  ];
  const move = (column: string) => P('move_task', { tasks: ['c1'], column });
  const edit = (fields: Record<string, unknown>, tasks = ['c1']) => P('update_task', { tasks, fields });
  // [what, proposal, decision with auto on, with auto off after a typed ask]
  const table: [string, Proposal, 'auto' | null, 'typed' | null][] = [
    ['into Approved', move('approved'), null, null],
    ['into Review, whose arrival merges', move('review'), null, null],
    ['into a column whose gate merges', move('qa'), null, null],
    ['into a column after Approved whose arrival merges', move('later'), null, null],
    ['into a column whose arrival runs a command', move('notes'), 'auto', 'typed'],
    ['Backlog to Development', move('development'), 'auto', 'typed'],
    ['into Ready', move('ready'), 'auto', 'typed'],
    ['a base', edit({ base: 'production' }), null, null],
    ['a target', edit({ target: 'production' }), null, null],
    ['a target emptied, back to where it forked', edit({ target: '' }), null, null],
    ['a base on a card that never ran', edit({ base: 'production' }, ['c2']), null, null],
    ['a base on a list', edit({ base: 'production' }, ['c1', 'c2']), null, null],
    ["a ticket that moves a started card's ticket branch", edit({ ticket: 'T-9' }), null, null],
    ['the same ticket on a started card', edit({ ticket: 'T-1' }), 'auto', null],
    ['a feature, which this ticket branch does not name', edit({ feature: 'Import' }), 'auto', null],
    ['a ticket on a card that never ran', edit({ ticket: 'T-9' }, ['c2']), 'auto', null],
    ['a ticket on a card the board does not hold', edit({ ticket: 'T-9' }, ['c9']), null, null],
    ['a ticket branch git would refuse', edit({ ticket: 'a..b' }), null, null],
    ['a title and links', edit({ title: 'T', links: [] }), 'auto', null],
  ];
  for (const [what, p, auto, typed] of table) {
    assert.equal(decideProposal(p, false, true, project, 3, cards), auto, `auto: ${what}`);
    assert.equal(
      decideProposal(p, true, true, project, 3, cards),
      auto === null && typed === null ? null : (typed ?? auto),
      `typed and auto: ${what}`,
    );
    assert.equal(decideProposal(p, true, false, project, 3, cards), typed, `typed: ${what}`);
    assert.equal(decideProposal(p, false, false, project, 3, cards), null, `off: ${what}`);
  }
  // With the project unknown, a ticket counts, a label of nothing else does not.
  assert.equal(decideProposal(edit({ ticket: 'T-1' }), false, true, null, 3, cards), null);
  assert.equal(decideProposal(edit({ title: 'T' }), false, true, null, 3, cards), 'auto');
});

test('missing_cards names the cards not on the board', () => {
  const cards = [{ id: 'c1' }, { id: 'c2' }];
  const table: [Proposal, string | null][] = [
    [P('move_task', { tasks: ['c1', 'c2'], column: 'review' }), null],
    [P('move_task', { tasks: ['c1', 'x1'], column: 'review' }), 'No card with ID x1 is on the board. Nothing changed.'],
    [P('update_task', { tasks: ['x1', 'x2'], fields: {} }), 'No cards with IDs x1, x2 are on the board. Nothing changed.'],
    [P('reorder_task', { id: 'x3' }), 'No card with ID x3 is on the board. Nothing changed.'],
    [P('delete_task', { id: 'c2' }), null],
    [P('reset_task', { id: 'x4' }), 'No card with ID x4 is on the board. Nothing changed.'],
    [P('set_column', { column: { id: 'x1' } }), null],
  ];
  for (const [p, want] of table) assert.equal(missingCards(p, cards), want, JSON.stringify(p.args));
});

test('the tracker: answers close, a second propose replaces in place, order kept', () => {
  const line = (morvex: Record<string, unknown>) => ({ at: 1, morvex: morvex as never });
  const lines = [
    line({ type: 'propose', id: 'a1', tool: 'move_task', args: { tasks: ['c1'], column: 'review' } }),
    line({ type: 'propose', id: 'a2', tool: 'update_task', args: { id: 'c2', fields: {} } }),
    line({ type: 'propose', id: 'a3', tool: 'delete_task', args: { id: 'c3' } }),
    line({ type: 'answer', proposal: 'a1', ok: true }),
    line({ type: 'propose', id: 'a2', tool: 'update_task', args: { id: 'c4', fields: {} } }),
    { at: 2, hook: { hook_event_name: 'Stop' } },
  ];
  assert.deepEqual(
    proposalTracker(lines)
      .list()
      .map((p) => [p.id, p.args]),
    [
      ['a2', { tasks: ['c4'], fields: {} }],
      ['a3', { id: 'c3' }],
    ],
  );
  const t = proposalTracker(lines);
  assert.equal(t.close('a3')?.tool, 'delete_task');
  assert.equal(t.close('a3'), null);
  assert.equal(t.close('zz'), null);
});

test('answer records from the applier result', () => {
  const two = P('move_task', { tasks: ['c1', 'c2'], column: 'review' });
  const table: [Proposal, 'auto' | 'typed', Parameters<typeof answerRecord>[2], unknown][] = [
    [two, 'auto', { stayed: [] }, { status: 'applied', by: 'auto' }],
    [two, 'typed', { stayed: ['A: busy.'] }, { status: 'applied', by: 'typed', stayed: 'A: busy.' }],
    [two, 'auto', { stayed: ['A: busy.', 'B: gate.'] }, { status: 'refused', reason: 'A: busy. B: gate.' }],
    [
      two,
      'auto',
      { failed: 'No card with ID c2 is on the board. Nothing changed.' },
      { status: 'refused', reason: 'No card with ID c2 is on the board. Nothing changed.' },
    ],
    [P('set_page', {}), 'auto', { stayed: [] }, { status: 'applied', by: 'auto' }],
  ];
  for (const [p, d, r, want] of table) assert.deepEqual(answerRecord(p, d, r), want, JSON.stringify(r));
});

test('chat texts', () => {
  const titles: Record<string, string> = { c1: 'Fix login', c2: 'Add tests' };
  const titleOf = (id: string) => titles[id] ?? null;
  const one = P('move_task', { tasks: ['c1'], column: 'review' });
  const two = P('move_task', { tasks: ['c1', 'c2'], column: 'review' });
  const page = P('set_page', { page: { name: 'home', html: '' } });
  assert.equal(lateMessage(one, { status: 'applied', by: 'auto' }), 'Morvex applied your move_task after your call returned. Auto mode applied it.');
  assert.equal(
    lateMessage(two, { status: 'applied', by: 'typed', stayed: 'Add tests: busy.' }),
    "Morvex applied your move_task after your call returned. The human's last message asked for it. These cards did not get there. Add tests: busy.",
  );
  assert.equal(
    lateMessage(page, { status: 'refused', reason: 'It broke.' }),
    'Morvex could not apply the change to the home page after your call returned. It broke.',
  );
  assert.equal(allowedMessage(one, { stayed: [] }, titleOf), 'The human allowed move_task on Fix login. It is applied.');
  assert.equal(
    allowedMessage(two, { stayed: ['Add tests: busy.'] }, titleOf),
    'The human allowed move_task on 2 cards. It is applied. These cards did not get there. Add tests: busy.',
  );
  assert.equal(allowedMessage(two, { stayed: ['a.', 'b.'] }, titleOf), 'The human allowed move_task on 2 cards. No card got there. a. b.');
  assert.equal(allowedMessage(one, { failed: 'x' }, titleOf), null);
  const table: [Proposal, string][] = [
    [P('delete_task', { id: 'zz' }), 'You allowed delete_task on zz.'],
    [P('update_project', { fields: {} }), 'You allowed update_project.'],
    [P('add_repo', { path: '/src/api' }), 'You allowed add_repo on /src/api.'],
    [P('add_repo', { path: '/src/api', name: 'api' }), 'You allowed add_repo on api.'],
    [P('remove_repo', { repo: 'api' }), 'You allowed remove_repo on api.'],
    [P('set_action', { action: { name: 'Test' } }), 'You allowed set_action on Test.'],
    [P('delete_column', { id: 'qa' }), 'You allowed delete_column on qa.'],
    [P('set_column', { column: { name: 'QA' } }), 'You allowed set_column on QA.'],
    [P('set_document', { document: { name: 'notes' } }), 'You allowed set_document on notes.'],
    [P('edit_library', {}), 'You allowed edit_library on the Library.'],
    [P('remove_tile', { name: 't', title: 'Builds' }), 'You allowed remove_tile on Builds.'],
    [page, 'You allowed set_page on home.'],
  ];
  for (const [p, want] of table) assert.equal(youAllowed(p, titleOf), want);
  assert.equal(remoteNo(one, 'Not yet.'), 'No — I did not allow move_task. Not yet.');
  assert.equal(remoteNo(one), 'No — I did not allow move_task.');
});

test('write_answer: renamed into place; .gone after the rename; 40 s rule; bad ids write nothing', async () => {
  const clock = new FakeClock(1_700_000_100_000);
  const { root } = await useTempHome({ clock });
  const answers = join(root, 'projects', 'p', 'answers');
  mkdirSync(join(root, 'projects', 'p'), { recursive: true });
  const now = 1_700_000_100;

  assert.equal(await writeAnswer('p', 'ab12cd34', { status: 'applied', by: 'auto' }, now - 39.5), false);
  assert.equal(readFileSync(join(answers, 'ab12cd34.json'), 'utf8'), '{"status":"applied","by":"auto"}');
  assert.deepEqual(readdirSync(answers), ['ab12cd34.json']);

  // The server gave up: the answer and the marker go, and nobody heard.
  writeFileSync(join(answers, 'ee12cd34.gone'), '');
  await markApplying('p', 'ee12cd34');
  assert.equal(await writeAnswer('p', 'ee12cd34', { status: 'asked' }), true);
  assert.deepEqual(readdirSync(answers).sort(), ['ab12cd34.json', 'ee12cd34.applying']);

  // A line 45 s (or exactly 40 s) old gets nothing.
  assert.equal(await writeAnswer('p', 'ff12cd34', { status: 'asked' }, now - 45), true);
  assert.equal(await writeAnswer('p', 'ff12cd34', { status: 'asked' }, now - 40), true);
  assert.equal(existsSync(join(answers, 'ff12cd34.json')), false);

  for (const bad of ['../x', '.gone', '-x', 'a/b', '']) {
    await assert.rejects(writeAnswer('p', bad, { status: 'asked' }), /not a request id/);
    await assert.rejects(markApplying('p', bad), /not a request id/);
  }
  assert.deepEqual(readdirSync(join(root, 'projects', 'p')), ['answers']);
  mkdirSync(join(answers, 'dd.json'));
  await assert.rejects(writeAnswer('p', 'dd', { status: 'asked' }));
});
