// The project applier's rules on small records: what each accepted change makes of the record, and the sentence each
// refusal throws.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { Card } from '../../../web/board/board';
import type { ProjectRecord } from '../../../web/project/project';
import { applyProjectChange, comparablePath, type Probe } from '../../../web/project/apply';

const base: ProjectRecord = {
  id: 'p1',
  name: 'Shop',
  repos: [
    { name: 'web', path: '/src/web', defaultBranch: 'main' },
    { name: 'api', path: '~/api', defaultBranch: 'main', readOnly: true },
  ],
};
const card = (id: string, extra: Partial<Card> = {}): Card => ({ id, title: `Card ${id}`, column: 'backlog', repos: ['web'], ...extra });
const apply = (record: Partial<ProjectRecord>, tool: string, args: Record<string, unknown>, cards: Card[] = [], probe: Probe | null = null) =>
  applyProjectChange({ ...base, ...record }, cards, { tool, args }, probe, '/home/me');
const refusal = (record: Partial<ProjectRecord>, tool: string, args: Record<string, unknown>, cards: Card[] = [], probe: Probe | null = null) => {
  try {
    apply(record, tool, args, cards, probe);
  } catch (e) {
    return (e as Error).message;
  }
  return 'applied';
};

test("update_project: each key replaced, merged or removed; Review's run shows its button in Review", () => {
  const stored: Partial<ProjectRecord> = {
    ticketBranch: 'feature/{ticket}',
    ticketBranches: { 'AB-1': 'ab-1', 'AB-2': 'ab-2' },
    ticketUrl: 'https://t/{ticket}',
    assistantAllow: ['Bash(npm *)'],
    reviewRuns: 'Lint',
    actions: [
      { name: 'Lint', kind: 'command', exits: true },
      { name: 'Vet', kind: 'prompt', prompt: 'x', showIn: ['project'] },
      { name: 'Ship', kind: 'merge', merge: 'main' },
    ],
  };
  const next = apply(stored, 'update_project', {
    fields: {
      name: 'Store',
      ticketBranch: '',
      ticketBranches: { 'AB-1': '', 'AB-3': 'ab-3' },
      ticketUrl: '',
      assistantAllow: [],
      reviewRuns: 'Vet',
      approvedGate: 'none',
      maxConcurrent: 4,
    },
  });
  assert.equal(next.name, 'Store');
  assert.deepEqual(next.ticketBranches, { 'AB-2': 'ab-2', 'AB-3': 'ab-3' });
  for (const gone of ['ticketBranch', 'ticketUrl', 'assistantAllow', 'maxConcurrent']) assert.equal(gone in next, false, gone);
  assert.equal(next.reviewRuns, 'Vet');
  assert.equal(next.approvedGate, 'none');
  assert.deepEqual(
    next.actions!.map((a) => a.showIn),
    [undefined, ['project', 'review'], undefined],
  );
  // The last mapped key removed takes the key with it; an empty name renames nothing.
  const last = apply({ ticketBranches: { 'AB-1': 'x' } }, 'update_project', { fields: { ticketBranches: { 'AB-1': '' }, name: '' } });
  assert.equal('ticketBranches' in last, false);
  assert.equal(last.name, 'Shop');
});

test("update_project: Ready's gate needs a column before Ready", () => {
  assert.equal(
    refusal({}, 'update_project', { fields: { readyGate: 'none' } }),
    "Ready's gate can only be none once the project has a column before Ready.",
  );
  assert.equal(refusal({}, 'update_project', { fields: { readyGate: 'user' } }), 'applied');
  assert.equal(
    refusal({ columns: [{ id: 'plan', name: 'Plan', after: 'backlog' }] }, 'update_project', { fields: { readyGate: 'none' } }),
    'applied',
  );
});

const gated: Partial<ProjectRecord> = {
  actions: [
    { name: 'Lint', kind: 'command', command: 'make lint', exits: true },
    { name: 'Vet', kind: 'prompt', prompt: 'vet', needsWorktree: false },
  ],
  approvedGate: 'action',
  approvedGateRuns: 'Lint',
  readyGate: 'action',
  readyGateRuns: 'Vet',
  reviewRuns: 'Lint',
  columns: [
    { id: 'plan', name: 'Plan', after: 'backlog', runs: 'Vet' },
    { id: 'qa', name: ' QA ', after: 'review', runs: 'Lint', gate: 'action', gateRuns: 'Lint' },
  ],
};

test('set_action and delete_action against the gates and columns that run them', () => {
  const table: [string, Record<string, unknown>, string][] = [
    [
      'set_action',
      { action: { kind: 'command', name: 'Lint', command: 'make lint' } },
      'Lint runs a line that never exits, so the move could never complete.',
    ],
    [
      'set_action',
      { action: { kind: 'prompt', name: 'Lint', prompt: 'p', keepScript: {} } },
      'Lint keeps a script, and a script cannot call decide. Answer with review comments, or turn Keep as script off.',
    ],
    [
      'set_action',
      { action: { kind: 'command', name: 'Vet', command: 'x', exits: true } },
      'Vet is a command. Before Ready only a prompt that needs no worktree runs.',
    ],
    [
      'set_action',
      { action: { kind: 'prompt', name: 'Vet', prompt: 'x' } },
      'Vet needs a worktree. Before Ready only a prompt that needs no worktree runs.',
    ],
    [
      'set_action',
      { action: { kind: 'prompt', name: 'Vet', prompt: 'x', needsWorktree: false, answers: 'comments' } },
      'Vet answers with comments. A gate before Ready needs a prompt that answers with decide.',
    ],
    ['set_action', { action: { kind: 'command', name: 'Lint', command: 'make lint2', exits: true } }, 'applied'],
    ['delete_action', { name: 'Lint' }, 'The gates into Approved, QA run Lint. Gate them on something else first.'],
    ['delete_action', { name: 'Vet' }, 'The gate into Ready runs Vet. Gate it on something else first.'],
  ];
  for (const [tool, args, want] of table) assert.equal(refusal(gated, tool, args), want, JSON.stringify(args));
  // A column before Ready that only runs it (no gate) asks the column's rule, which lets comments pass.
  const runOnly = { ...gated, readyGate: 'user', readyGateRuns: undefined };
  assert.equal(
    refusal(runOnly, 'set_action', { action: { kind: 'prompt', name: 'Vet', prompt: 'x', needsWorktree: false, answers: 'comments' } }),
    'applied',
  );
});

test('set_action places the button and gives a new one the places that already run it', () => {
  const stored: Partial<ProjectRecord> = {
    actions: [
      { name: 'A', kind: 'merge' },
      { name: 'B', kind: 'merge' },
    ],
    reviewRuns: 'C',
    columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'C' }],
  };
  const names = (r: ProjectRecord) => r.actions!.map((a) => a.name).join(',');
  assert.equal(names(apply(stored, 'set_action', { action: { kind: 'merge', name: 'C', merge: 'main' } })), 'A,B,C');
  assert.equal(names(apply(stored, 'set_action', { action: { kind: 'merge', name: 'C', merge: 'main' }, position: 1 })), 'C,A,B');
  assert.equal(names(apply(stored, 'set_action', { action: { kind: 'merge', name: 'B', merge: 'dev' }, position: 1 })), 'B,A');
  assert.equal(apply(stored, 'set_action', { action: { kind: 'merge', name: 'A', merge: 'dev' } }).actions![0]!.merge, 'dev');
  const shown = apply(stored, 'set_action', { action: { kind: 'command', name: 'C', command: 'x', exits: true, showIn: ['project'] } });
  assert.deepEqual(shown.actions![2]!.showIn, ['project', 'review', 'qa']);
  assert.equal(apply(stored, 'set_action', { action: { kind: 'command', name: 'C', command: 'x' } }).actions![2]!.showIn, undefined);
});

test('delete_action clears the column runs and the review run that name it', () => {
  const stored: Partial<ProjectRecord> = {
    actions: [{ name: 'Lint', kind: 'command' }],
    reviewRuns: 'Lint',
    columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'Lint' }],
  };
  const next = apply(stored, 'delete_action', { name: 'Lint' });
  assert.equal('actions' in next, false);
  assert.equal('reviewRuns' in next, false);
  assert.deepEqual(next.columns, [{ id: 'qa', name: 'QA', after: 'review' }]);
});

test('set_column: ids, places, the buttons it joins, and its refusals', () => {
  const stored: Partial<ProjectRecord> = {
    columns: [
      { id: 'qa', name: 'qa', after: 'review' },
      { id: 'plan', name: 'Plan', after: 'backlog' },
      { id: 'live', name: 'Live', after: 'approved', gate: 'none' },
    ],
    actions: [
      { name: 'Everywhere', kind: 'merge' },
      { name: 'OnReview', kind: 'merge', showIn: ['review'] },
      { name: 'OnProject', kind: 'merge', showIn: ['project'] },
    ],
  };
  const added = apply(stored, 'set_column', { column: { name: 'QA', after: 'review' }, position: 1 });
  assert.deepEqual(
    added.columns!.map((c) => c.id),
    ['plan', 'qa-2', 'qa', 'live'],
  );
  assert.deepEqual(
    added.actions!.map((a) => a.showIn),
    [undefined, ['review', 'qa-2'], ['project']],
  );
  // A changed column keeps its place unless moved, and takes the slot order; a newly named run shows its button there.
  const moved = apply(stored, 'set_column', { column: { id: 'qa', name: 'Check', after: 'approved', runs: 'OnProject' } });
  assert.deepEqual(
    moved.columns!.map((c) => `${c.id}:${c.name}`),
    ['plan:Plan', 'live:Live', 'qa:Check'],
  );
  assert.deepEqual(moved.actions![2]!.showIn, ['project', 'qa']);

  const table: [Partial<ProjectRecord>, Record<string, unknown>, Card[], string][] = [
    [
      stored,
      { column: { name: 'Hold', after: 'approved', gate: 'user' }, position: 1 },
      [],
      'The Approved queue would drain into Hold, and a user gate there has nobody in front of it to be the user. Gate Hold on an action, or on nothing, first.',
    ],
    [
      { ...stored, readyGate: 'none' },
      { column: { id: 'plan', name: 'Plan', after: 'review' } },
      [],
      "Ready's gate can only be none once the project has a column before Ready. Set Ready's gate to user first.",
    ],
    [
      { ...stored, actions: [{ name: 'Lint', kind: 'command' }] },
      { column: { name: 'Triage', after: 'backlog', runs: 'Lint' } },
      [],
      'Lint is a command. Before Ready only a prompt that needs no worktree runs.',
    ],
    [
      stored,
      { column: { name: 'Triage', after: 'backlog', gate: 'action', gateRuns: 'Nope' } },
      [],
      'This gate runs Nope, and the project has no action of that name.',
    ],
    [
      stored,
      { column: { id: 'qa', name: 'qa', after: 'backlog' } },
      [card('1', { column: 'qa', title: 'Login', ranAt: 'x' })],
      'qa holds Login, which has started. A card that started cannot sit before Ready.',
    ],
    [stored, { column: { id: 'qa', name: 'qa', after: 'backlog' } }, [card('1', { column: 'qa', title: 'Login' })], 'applied'],
  ];
  for (const [record, args, cards, want] of table) assert.equal(refusal(record, 'set_column', args, cards), want, JSON.stringify(args));
});

test('delete_column keeps the buttons that name it and refuses what its absence would break', () => {
  const stored: Partial<ProjectRecord> = {
    columns: [{ id: 'plan', name: 'Plan', after: 'backlog' }],
    actions: [{ name: 'A', kind: 'merge', showIn: ['plan'] }],
  };
  const next = apply(stored, 'delete_column', { id: 'plan' });
  assert.equal('columns' in next, false);
  assert.deepEqual(next.actions![0]!.showIn, ['plan']);
  assert.equal(
    refusal({ ...stored, readyGate: 'action' }, 'delete_column', { id: 'plan' }),
    "Ready's gate can only be action once the project has a column before Ready. Set Ready's gate to user first.",
  );
  const two = {
    columns: [
      { id: 'a', name: 'A', after: 'approved', gate: 'none' },
      { id: 'b', name: 'B', after: 'approved', gate: 'user' },
    ],
  };
  assert.equal(
    refusal(two, 'delete_column', { id: 'a' }),
    'The Approved queue would drain into B, and a user gate there has nobody in front of it to be the user. Gate B on an action, or on nothing, first.',
  );
});

test('add_repo registers the probed top folder once, under a free name', () => {
  const top = (repo: string, b = 'trunk'): Probe => ({ ok: true, repo, base: b });
  const next = apply({}, 'add_repo', { path: '/src/tools/lib' }, [], top('/src/tools'));
  assert.deepEqual(next.repos.at(-1), { name: 'tools', path: '/src/tools', defaultBranch: 'trunk' });
  assert.equal(apply({}, 'add_repo', { path: '/x', name: 'Tools' }, [], top('/src/tools')).repos.at(-1)!.name, 'Tools');
  const table: [Record<string, unknown>, Probe, string][] = [
    [{ path: '/plain' }, { ok: false, problem: 'Not a git repository.' }, 'Not a git repository.'],
    [{ path: '/src/web/sub', name: 'site' }, top('/src/web'), 'That repo is already registered on this project.'],
    [{ path: '/home/me/api' }, top('/home/me/api'), 'That repo is already registered on this project.'],
    [{ path: '/other/web' }, top('/other/web'), 'Another repo on this project is already called “web”.'],
  ];
  for (const [args, probe, want] of table) assert.equal(refusal({}, 'add_repo', args, [], probe), want, JSON.stringify(args));
});

test('update_repo merges the fields in order and moves the repo in the merge order', () => {
  const probe: Probe = { ok: true, repo: '/new/web', base: 'trunk' };
  const next = apply(
    {},
    'update_repo',
    { repo: 'web', fields: { path: '/new/web/x', setup: 'npm ci', displayName: 'Site' }, position: 2 },
    [],
    probe,
  );
  assert.deepEqual(
    next.repos.map((r) => r.name),
    ['api', 'web'],
  );
  assert.deepEqual(next.repos[1], { name: 'web', path: '/new/web', defaultBranch: 'trunk', setup: 'npm ci', displayName: 'Site' });
  const cleared = apply({ repos: [{ name: 'web', path: '/w', setup: 'x', displayName: 'W', readOnly: true }, base.repos[0]!] }, 'update_repo', {
    repo: 'web',
    fields: { defaultBranch: 'dev', setup: '', displayName: '', readOnly: false },
  });
  assert.deepEqual(cleared.repos[0], { name: 'web', path: '/w', defaultBranch: 'dev' });
  const table: [Record<string, unknown>, Probe | null, string][] = [
    [{ repo: 'web', fields: { readOnly: true } }, null, 'web is the only repo cards can work in, so this would leave nowhere to file work.'],
    [
      { repo: 'web', fields: { path: '/home/me/api' } },
      { ok: true, repo: '/home/me/api', base: 'main' },
      'That repo is already registered on this project.',
    ],
    [{ repo: 'web', fields: { path: '/plain' } }, { ok: false, problem: 'Not a git repository.' }, 'Not a git repository.'],
    [{ repo: 'gone', fields: { setup: 'x' } }, null, 'This project has no repo called gone. It has: web, api'],
  ];
  for (const [args, p, want] of table) assert.equal(refusal({}, 'update_repo', args, [], p), want, JSON.stringify(args));
});

test('remove_repo refuses to strand started cards or leave nowhere to work', () => {
  const three: Partial<ProjectRecord> = { repos: [...base.repos, { name: 'docs', path: '/src/docs' }] };
  assert.deepEqual(
    apply(three, 'remove_repo', { repo: 'docs' }, [card('1', { repos: ['docs'], ranAt: 'x' })]).repos.map((r) => r.name),
    ['web', 'api'],
  );
  assert.equal(
    refusal(three, 'remove_repo', { repo: 'docs' }, [card('1', { repos: ['docs'], started: true })]),
    'docs has worktrees on it. Take those cards to Done first.',
  );
  assert.equal(refusal({}, 'remove_repo', { repo: 'web' }), 'web is the only repo cards can work in, so this would leave nowhere to file work.');
});

test('stored paths compare as the tools expand them', () => {
  assert.equal(comparablePath(' ~/a//b/./c/ ', '/home/me'), '/home/me/a/b/c');
  assert.equal(comparablePath('/x/../y', '/home/me'), '/x/../y');
});
