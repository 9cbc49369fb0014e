// The project assistant's instructions: the fixed text's slots filled from the project's columns, gates and Review
// runs and from the agent's sentences; whole goldens per agent, and a table of the filled parts.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import {
  approvedTarget,
  fillSlots,
  gatesText,
  instructionsText,
  namedColumnsText,
  reviewRunsText,
  slotLeft,
  unknownSlot,
} from '../../../web/agents/assistant/instructions';
import type { ProjectRecord } from '../../../web/project/project';

const source = process.env.MORVEX_SOURCE ?? process.cwd();
const golden = (name: string) => readFileSync(join(source, 'tests', 'web', 'agents', 'goldens', name), 'utf8');

const project = (more: Partial<ProjectRecord> = {}): ProjectRecord => ({ id: 'p1', name: 'Shop', repos: [{ name: 'web', path: '/r/web' }], ...more });
const prompt = (name: string, more: Record<string, unknown> = {}) => ({ name, kind: 'prompt', ...more });
const command = (name: string) => ({ name, kind: 'command', exits: true });

// A project with a bit of everything: a column before Ready, two after Review, one after Approved, gated and running.
const rich = project({
  actions: [prompt('triage', { needsWorktree: false, answers: 'decide' }), prompt('review-bot', { answers: 'comments' }), command('ship')],
  columns: [
    { id: 'inbox', name: 'Inbox', after: 'backlog' },
    { id: 'qa', name: 'QA', after: 'review' },
    { id: 'staging', name: 'Staging', after: 'review', gate: 'action', gateRuns: 'review-bot' },
    { id: 'deploy', name: 'Deploy', after: 'approved', runs: 'ship', gate: 'none' },
  ],
  readyGate: 'action',
  readyGateRuns: 'triage',
  reviewRuns: 'review-bot',
  approvedGate: 'action',
  approvedGateRuns: 'missing',
  assistantInstructions: '  Ask before filing more than three cards.  ',
});

test('the whole instructions per agent, against their goldens', () => {
  for (const agent of ['claude', 'codex']) {
    const text = instructionsText(rich, agent);
    assert.equal(text, golden(`assistant-${agent}.md`), agent);
    assert.ok(
      text.startsWith(
        '## Morvex — project assistant\n\nYou are the assistant for one Morvex project: a kanban board whose cards are coding tasks, each run by its own agent in its own worktree.',
      ),
    );
    assert.ok(text.endsWith('\n\n## This project\n\nAsk before filing more than three cards.\n'));
    assert.ok(!text.includes('{{'), 'no slot left');
  }
  assert.throws(() => instructionsText(rich, 'grok'), /grok runs no project assistant/);
});

test('a project without columns of its own: no named-columns paragraph; gates said only when one is not a person', () => {
  const plain = project();
  assert.equal(namedColumnsText(plain), '');
  assert.equal(gatesText(plain), '', 'every gate a person: no gates text at all');
  assert.equal(approvedTarget(plain), 'Done');
  const open = project({ approvedGate: 'none' });
  assert.equal(
    gatesText(open).split('\n\n').slice(0, 2).join('\n\n'),
    'A gate says what opens the way into a column. Approved is the only column on this board that has one. A person is the default.\n\nNothing gates Approved, so a card that is next in line comes in on its own.',
  );
  assert.match(gatesText(open), /Never on a timer\..*`gateBlocked`/s);
  const text = instructionsText(open, 'claude');
  assert.ok(text.includes('Columns are `Backlog · Ready · Development · Review · Approved · Done`, and order within a column'));
  assert.ok(!text.includes('This project also names'));
  assert.ok(!text.includes('## This project'), 'blank assistantInstructions add nothing');
  assert.ok(!instructionsText(project({ assistantInstructions: '   ' }), 'codex').includes('## This project'));
});

test('named columns: the short form, the plural, the runs paragraph and the tail', () => {
  const qa = { id: 'qa', name: 'QA', after: 'review' };
  const staging = { id: 'staging', name: 'Staging', after: 'review' };
  const deploy = { id: 'deploy', name: 'Deploy', after: 'approved', runs: 'ship' };
  const table: [Partial<ProjectRecord>, string][] = [
    [
      { columns: [qa, staging] },
      'This project also names `QA` and `Staging`. A named column is a label. It runs nothing of its own, and only the human moves a card out of one.',
    ],
    [
      { columns: [qa, staging, deploy], actions: [command('ship')] },
      'This project also names `QA`, `Staging` and `Deploy`. A named column is a label, and only the human moves a card out of one. `QA` and `Staging` run nothing of their own.\n\n`Deploy` runs `ship`. The run fires on every arrival, and moves no card.',
    ],
    [
      { columns: [qa, deploy], actions: [command('ship')] },
      'This project also names `QA` and `Deploy`. A named column is a label, and only the human moves a card out of one. `QA` runs nothing of its own.\n\n`Deploy` runs `ship`. The run fires on every arrival, and moves no card.',
    ],
    // Approved opens on its own after Staging: the human is not the only one who moves cards out.
    [
      { columns: [qa, staging], approvedGate: 'none' },
      'This project also names `QA` and `Staging`. A named column is a label. It runs nothing of its own.',
    ],
    // A column that names an action the project lacks runs nothing.
    [
      { columns: [{ ...deploy, runs: 'gone' }] },
      'This project also names `Deploy`. A named column is a label. It runs nothing of its own, and only the human moves a card out of one.',
    ],
  ];
  for (const [more, want] of table) assert.equal(namedColumnsText(project(more)), want, JSON.stringify(more.columns));
  assert.equal(approvedTarget(project({ columns: [qa, deploy] })), '`Deploy`');
  assert.ok(instructionsText(project({ columns: [deploy] }), 'codex').includes('and then moves it on to `Deploy`.'));
});

test('Review runs and the gates: prompt or not, reviews that answer by comments, gates that cannot answer', () => {
  assert.equal(reviewRunsText(project({ reviewRuns: 'gone' })), '');
  assert.equal(
    reviewRunsText(project({ reviewRuns: 'ship', actions: [command('ship')] })),
    "Review runs `ship` every time a card arrives — the card's own completion signal, and a human moving one in. The run moves no card, and the card's agent stays up beside it.",
  );
  assert.equal(
    reviewRunsText(project({ reviewRuns: 'bot', actions: [prompt('bot')] })),
    "Review runs `bot` every time a card arrives — the card's own completion signal, and a human moving one in. The card's agent stays up beside it.\n\nThe turn can file review comments and send them itself. A round it sends returns the card to Development. A turn that sends none moves no card.",
  );
  const gates = gatesText(rich).split('\n\n');
  assert.equal(
    gates[0],
    'A gate says what opens the way into a column. Approved has one, and so does every column this project names. A person is the default.',
  );
  assert.equal(
    gates[1],
    [
      'Ready is gated by `triage`, and a card comes in where that run comes back clean.',
      '`Staging` is gated by `review-bot`, and a card comes in where that run comes back clean. `review-bot` is a review, so it answers by what it filed: comments refuse the gate, and none opens it. Review runs the same action, so an arrival runs it once and the gate reads what that run left.',
      'Approved has a gate that cannot answer. This gate runs missing, and the project has no action of that name. Nothing enters it until somebody fixes it.',
      'Nothing gates `Deploy`, so a card that is next in line comes in on its own.',
    ].join(' '),
  );
});

test('slots: filled in one pass; one nobody fills, or one the text lost, throws', () => {
  assert.equal(fillSlots('a {{x}} b\n\n{{y}}\n\nc', { x: '{{y}}', y: '' }), 'a {{y}} b\n\nc');
  assert.throws(
    () => fillSlots('{{x}} {{z}}', { x: '1' }),
    (e: Error) => e.message === unknownSlot('z'),
  );
  assert.throws(
    () => fillSlots('{{x}}', { x: '1', y: '2' }),
    (e: Error) => e.message === slotLeft('y'),
  );
  // A column named like a slot is text, not a slot.
  assert.ok(instructionsText(project({ columns: [{ id: 'x', name: '{{gates}}', after: 'review' }] }), 'claude').includes('`{{gates}}`'));
});
