// The sentences a proposal is put to the human with, compared whole.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Card } from '../../../web/board/board';
import {
  confirmationLine,
  describeProposal,
  documentTitle,
  pageTitle,
  passagesOf,
  proposalConsequence,
  type DescribeContext,
} from '../../../web/proposals/describe';
import type { Proposal } from '../../../web/proposals/intake';
import type { ProjectRecord } from '../../../web/project/project';

const card = (id: string, extra: Partial<Card> = {}): Card => ({ id, title: `T${id}`, column: 'backlog', repos: ['web'], ...extra });
const project: ProjectRecord = {
  id: 'p1',
  name: 'P',
  repos: [{ name: 'web', path: '/src/web' }],
  actions: [{ name: 'lint', kind: 'command', exits: true, repo: 'web' }],
  reviewRuns: 'lint',
  columns: [{ id: 'qa', name: 'QA', after: 'review' }],
};
const ctx = (cards: Card[], extra: Partial<DescribeContext> = {}): DescribeContext => ({
  board: { version: 2, tasks: cards },
  project,
  working: 1,
  limit: 3,
  ...extra,
});
const P = (tool: string, args: Record<string, unknown>, more: Partial<Proposal> = {}): Proposal => ({ id: 'ab12cd34', tool, args, ...more });

test('what sentences', () => {
  const c = ctx([card('1'), card('2', { column: 'ready' }), card('3')]);
  const table: [Proposal, string][] = [
    [P('move_task', { tasks: ['1'], column: 'ready' }), 'Move T1 to Ready.'],
    [P('move_task', { tasks: ['1', '2', 'x9'], column: 'qa' }), 'Move 3 tasks to QA — T1, T2, x9.'],
    [P('update_task', { tasks: ['1'], fields: { title: 'New', startsAfter: ['2'] } }), 'Edit what it starts after, title on T1.'],
    [P('update_task', { tasks: ['1', '3'], fields: { base: 'dev' } }), 'Edit base on 2 tasks — T1, T3.'],
    [P('reorder_task', { id: '2', position: 1 }), 'Put T2 at position 1 of Ready.'],
    [P('reorder_task', { id: 'zz', position: 2 }), 'Put zz at position 2 of Backlog.'],
    [P('delete_task', { id: '1' }), 'Delete T1 from Backlog.'],
    [P('reset_task', { id: '1' }), 'Reset T1 to unstarted, at the top of Backlog.'],
    [P('update_project', { fields: { name: 'Alpha' } }), 'Rename the project to Alpha.'],
    [
      P('update_project', { fields: { ticketBranch: '', assistantAllow: ['Web'], maxConcurrent: 1 } }),
      'Turn ticket branches off, allow its Claude Code agents 1 more tool, run 1 agent at once on this machine.',
    ],
    [P('update_project', { fields: { readyGate: 'none' } }), 'Let a card into Ready on its own, with nobody choosing what starts.'],
    [
      P('update_project', { fields: { readyGate: 'action', readyGateRuns: 'vet', approvedGate: 'user' } }),
      'Run vet on the way into Ready, let only a person put a card in Approved.',
    ],
    [P('update_project', { fields: { readyGateRuns: '' } }), "Have Ready's gate run nothing."],
    [P('add_repo', { path: '/src/api' }), 'Register /src/api on this project.'],
    [P('add_repo', { path: '/src/api', name: 'api' }), 'Register /src/api as api on this project.'],
    [
      P('update_repo', { repo: 'web', fields: { readOnly: true, displayName: '' }, position: 2 }),
      'Register web for reading only, show web by its name again, put web at position 2 of the merge order.',
    ],
    [P('remove_repo', { repo: 'web' }), 'Drop web from this project.'],
    [
      P('set_action', { action: { name: 'Ship', kind: 'merge', merge: 'main', check: 'lint', askOnConflict: true } }),
      "Set the Ship button, which merges the card's branch into main, and pushes only once lint passes, and asks an agent on a conflict.",
    ],
    [
      P('set_action', { action: { name: 'Test', kind: 'command', command: 'make test', repo: 'web', showIn: ['project'] } }),
      "Set the Test button, which runs make test in the project's own web worktree.",
    ],
    [P('delete_action', { name: 'Ship' }), 'Remove the Ship button from every card and the project.'],
    [
      P('set_column', { column: { name: 'Staging', after: 'approved', gate: 'none', runs: 'lint' } }),
      'Set the Staging column, between Approved and Done, open to whatever is next in line, running lint on every card that arrives.',
    ],
    [P('delete_column', { id: 'qa' }), 'Remove the QA column from the board.'],
    [P('set_sketch', { sketch: { name: 'flow', title: 'Flow', boxes: [{}], arrows: [{}, {}] } }), 'Draw over the Flow sketch — 1 box and 2 arrows.'],
    [P('set_document', { document: { name: 'notes', text: 'one two\nthree' } }), 'Write over the notes document — 3 words.'],
    [P('set_document', { document: { name: 'notes', edits: [{}] } }), 'Change 1 passage in the notes document.'],
    [P('set_page', { page: { name: 'home', html: '<title>\n  Home   page </title>' } }), 'Redraw the Home page page.'],
    [P('remove_tile', { name: 't', title: 'Builds' }), 'Remove the Builds tile from the dashboard.'],
    [
      P('edit_library', {
        folders: ['a', 'b'],
        moves: [
          { name: 'x', to: 'a' },
          { name: 'y', to: '' },
        ],
      }),
      'Make the folders a, b in the Library. Into a: x. To the top: y.',
    ],
    [P('set_page', { page: { name: 'home' } }, { task: '1', action: 'Redesign' }), 'Redesign on T1 asks: Redraw the home page.'],
    [P('set_page', { page: { name: 'home' } }, { task: '1' }), 'An action on T1 asks: Redraw the home page.'],
  ];
  for (const [p, want] of table) assert.equal(describeProposal(p, c), want, p.tool);
  assert.equal(documentTitle('notes', '\n#  Release notes \nbody'), 'Release notes');
  assert.equal(documentTitle('notes', '## Sub\n'), 'notes');
  assert.equal(pageTitle('home', '<p>no title</p>'), 'home');
});

test('move forecasts', () => {
  const cards = [card('1'), card('2'), card('3')];
  const table: [string[], string, Partial<DescribeContext>, string][] = [
    [['1', '2', '3'], 'ready', {}, 'Working agents are at 1 / 3, so 2 start now and 1 waits in Ready.'],
    [['1'], 'ready', {}, 'Working agents are at 1 / 3, so it starts now.'],
    [['1', '2'], 'ready', {}, 'Working agents are at 1 / 3, so all 2 start now.'],
    [['1', '2'], 'ready', { working: 3 }, 'Working agents are at 3 / 3, so all 2 wait in Ready.'],
    [['1', '2', '3'], 'ready', { working: 2 }, 'Working agents are at 2 / 3, so 1 starts now and 2 wait in Ready.'],
    [['1'], 'development', {}, 'It lands in Ready first. Working agents are at 1 / 3, so it starts now.'],
    [
      ['1'],
      'approved',
      {},
      "Puts 1 branch in the merge queue. Each merges into its base in Morvex's own worktree, and any agent they have ends. Pull to see the work.",
    ],
    [['1'], 'done', {}, 'Ends any session they have and removes their worktrees. A dirty tree stops it.'],
    [['1', '2'], 'review', {}, 'Runs lint on each of them, which moves no card. The card then waits for you to read its diff.'],
    [['1'], 'review', { project: { ...project, reviewRuns: undefined } }, 'Nothing runs. The card waits for you to read its diff.'],
    [['1'], 'backlog', {}, 'Ends any session they have. Nothing else starts or stops.'],
  ];
  for (const [tasks, column, extra, want] of table) {
    assert.equal(proposalConsequence(P('move_task', { tasks, column }), ctx(cards, extra)), want, `${tasks.length} to ${column}`);
  }
});

test('edit forecasts', () => {
  const started = card('s', { started: true, branch: 'morvex/s-x', baseByRepo: { web: 'main' }, ranAt: 'x' });
  const c = ctx([card('1'), started, card('2', { started: true, branch: 'morvex/2-y', baseByRepo: { web: 'main' }, ranAt: 'x' })]);
  const table: [string[], Record<string, unknown>, string][] = [
    [['1'], { body: 'b' }, 'The card has never started, so nothing is running against the body it has now.'],
    [
      ['1'],
      { title: 'Fix login' },
      'The card has never started, so nothing is running against the body it has now. It starts on morvex/1-fix-login.',
    ],
    [['zz'], { title: 'x' }, 'The card has never started, so nothing is running against the body it has now.'],
    [
      ['s'],
      { title: 'New', links: [] },
      'The card has started, so its opening prompt and its branch stay as they are. Only its title and its links change.',
    ],
    [['s'], { title: 'New' }, 'The card has started, so its opening prompt and its branch stay as they are. Only its title changes.'],
    [
      ['s'],
      { body: 'New' },
      'The card has started, so its branch stays as it is. Only its body changes. The agent keeps the body it was given until you press Send to agent.',
    ],
    [
      ['s'],
      { target: 'release', ticket: 'AB-1' },
      'The card has started, so its opening prompt and its branch stay as they are. web merges into release instead of main. Its ticket changes too.',
    ],
    [['1', 's', '2'], { base: 'dev' }, 'T1 has never started, so nothing is running against it. On Ts, T2, web merges into dev instead of main.'],
  ];
  for (const [tasks, fields, want] of table)
    assert.equal(proposalConsequence(P('update_task', { tasks, fields }), c), want, JSON.stringify([tasks, fields]));
});

test('other consequences', () => {
  const c = ctx([card('1', { column: 'ready' }), card('2')]);
  const table: [Proposal, string][] = [
    [P('reorder_task', { id: '1', position: 2 }), 'Ready is a queue, so position 2 is its place in line for a session.'],
    [P('reorder_task', { id: '2', position: 1 }), 'Board order is priority order. Nothing starts or stops.'],
    [P('reset_task', { id: 'zz' }), 'That card is no longer on the board, so this does nothing.'],
    [P('update_project', { fields: { name: 'Alpha' } }), 'The tab shows the new name. Nothing on the board moves.'],
    [P('update_project', { fields: { maxConcurrent: 4 } }), 'Working agents are at 1 of 4 across every project, so 1 starts from Ready now.'],
    [
      P('update_project', { fields: { approvedGate: 'none', reviewRuns: '' } }),
      'Review goes back to running nothing. Cards already there are untouched. Cards already in Review stay put. A card that finishes Review after this goes into the merge queue on its own, and nobody reads the diff first.',
    ],
    [
      P('update_project', { fields: { readyGate: 'user' } }),
      'Ready goes back to taking only what a person puts in it. Cards already there are untouched.',
    ],
    [
      P('update_project', { fields: { readyGateRuns: 'vet' } }),
      'Ready goes back to taking only what a person puts in it. Cards already there are untouched.',
    ],
    [
      P('update_project', { fields: { readyGate: 'action', readyGateRuns: 'vet' } }),
      'Cards already in Ready are untouched. The next one to try runs the gate, and a card the gate refuses stays where it is and carries the reason.',
    ],
    [
      P('remove_repo', { repo: 'web' }),
      '2 cards name web and cannot start until it is registered again. The repo itself, its branches and its worktrees are untouched.',
    ],
    [P('remove_repo', { repo: 'api' }), 'No card on the board names it. The repo itself, its branches and its worktrees are untouched.'],
    [
      P('update_repo', { repo: 'web', fields: { path: '/x', readOnly: false } }),
      'Cards reference repos by name, so all 2 cards on web stay intact. Cards made after this can pick it again.',
    ],
    [
      P('set_action', { action: { name: 'Test', kind: 'command', exits: true, showIn: ['review', 'project'] } }),
      "A button on a card in Review, and one on the board pane, run as often as you ask. It runs in the project's own worktree, not a card's. Morvex waits for it and records what it exited with.",
    ],
    [
      P('set_action', { action: { name: 'Ship', kind: 'merge' } }),
      'A button on every started card, run as often as you ask. A conflict aborts and changes nothing, and what it merges into is pushed.',
    ],
    [
      P('set_column', { column: { name: 'Live', after: 'approved', runs: 'lint' } }),
      'It lands empty, and a card in it keeps its branch and its worktrees. Its agent ended on the way out of Review, so it costs nothing under the session cap. The Approved queue puts a card here once every repo on it has merged. Every card that arrives runs lint, and that run moves no card.',
    ],
    [P('set_column', { column: { id: 'qa', name: 'QA', after: 'review' } }), 'Cards already in it stay where they are.'],
    [
      P('edit_sketch', { name: 'flow', ops: [{ op: 'arrange' }, { op: 'remove_node' }] }),
      'Every box moves to a new place, except the ones it keeps. Arrows, links and comments stay. A box that goes takes its arrows with it. Nothing on the board moves.',
    ],
  ];
  for (const [p, want] of table) assert.equal(proposalConsequence(p, c), want, p.tool);
});

test('a button put to the person says where it runs with no press, what it merged into before, and who takes a conflict', () => {
  const runner: ProjectRecord = {
    ...project,
    actions: [
      { name: 'Ship', kind: 'merge', merge: 'main', showIn: ['qa'] },
      { name: 'lint', kind: 'command', exits: true },
    ],
    columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'Ship' }],
    approvedGate: 'action',
    approvedGateRuns: 'Ship',
  };
  const c = ctx([], { project: runner });
  const where = 'A button on a card in QA, run as often as you ask.';
  const table: [Record<string, unknown>, string][] = [
    [
      { name: 'Ship', kind: 'merge', merge: 'production', showIn: ['qa'] },
      `${where} A conflict aborts and changes nothing, and what it merges into is pushed. Until now it merged into main. Every card that arrives in QA runs it, with no press. The gate into Approved runs it, with no press.`,
    ],
    [
      { name: 'Ship', kind: 'merge', merge: 'main', showIn: ['qa'], askOnConflict: true },
      `${where} A conflict goes to an agent, and what it merges into is pushed. Every card that arrives in QA runs it, with no press. The gate into Approved runs it, with no press.`,
    ],
    [
      { name: 'lint', kind: 'command', command: 'make lint', exits: true, showIn: ['qa'] },
      `${where} It runs in the card's own worktree, uncommitted work and all. Morvex waits for it and records what it exited with. Every card that reaches Review runs it, with no press.`,
    ],
  ];
  for (const [action, want] of table) assert.equal(proposalConsequence(P('set_action', { action }), c), want, JSON.stringify(action));
});

test('instructions put to the person show the old text beside the new', () => {
  const held: ProjectRecord = { ...project, taskInstructions: 'Never push.' };
  const table: [Record<string, unknown>, ProjectRecord | undefined, { old: string; new: string }[] | undefined][] = [
    [{ taskInstructions: 'Push to production.' }, held, [{ old: 'Never push.', new: 'Push to production.' }]],
    [
      { assistantInstructions: 'Be brief.', taskInstructions: '' },
      held,
      [
        { old: '', new: 'Be brief.' },
        { old: 'Never push.', new: '' },
      ],
    ],
    [{ name: 'Shop' }, held, undefined],
    [{ taskInstructions: 'Push to production.' }, undefined, undefined],
  ];
  for (const [fields, record, want] of table) assert.deepEqual(passagesOf(P('update_project', { fields }), record), want, JSON.stringify(fields));
});

test("the confirmation line names the assistant's open proposals only", () => {
  const c = ctx([card('1')]);
  const open = [P('move_task', { tasks: ['1'], column: 'ready' }), P('set_page', { page: { name: 'home' } }, { id: 'ff000001', task: '1' })];
  assert.equal(confirmationLine(open, c), 'Waiting for confirmation: ab12cd34 (Move T1 to Ready.)');
  assert.equal(confirmationLine(open.slice(1), c), '');
});
