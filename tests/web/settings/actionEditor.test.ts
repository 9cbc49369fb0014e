// The action editor's rules: problems in their order, the kind shelf, renames and removals that follow references,
// copies' names, places and merge order, and what Save keeps of an action.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import type { ActionRecord } from '../../../web/project/project';
import * as e from '../../../web/settings/actionEditor';
import * as s from '../../../web/settings/sheet';

const places = ['project', 'backlog', 'ready', 'development', 'review', 'approved', 'done'];
const columns = places.slice(1);

test('problems of an action, listed in order', () => {
  const cases: [ActionRecord, string[]][] = [
    [{ name: '', kind: 'command', command: '' }, [e.NO_LABEL, 'No line to run. Write one, or delete the action.']],
    [{ name: 'Ship', merge: '' }, ['No branch to merge into. Name one, or delete the action.']],
    [{ name: 'Ship', merge: 'main', showIn: ['project'] }, [e.PROJECT_MERGE_NEEDS_FROM]],
    [{ name: 'Ship', merge: 'ma in' }, ['Merges into `ma in` cannot name a git branch: it holds a blank.']],
    [{ name: 'Ship', merge: 'test', from: '-x', showIn: ['project'] }, ['Source branch `-x` cannot name a git branch: it starts with "-".']],
    [
      { name: 'Dev', kind: 'command', command: 'x', queue: 'repo' },
      ['One at a time needs Wait for exit. A window has no end for the next run to wait on.'],
    ],
    [{ name: 'P', kind: 'prompt', prompt: 'x', keepScript: {}, needsWorktree: false }, [e.SCRIPT_NEEDS_WORKTREE]],
    [
      { name: 'P', kind: 'prompt', prompt: 'x', params: [{ name: '1x' }, { name: 'a' }, { name: 'a' }] },
      [e.BAD_PARAM, '“a” is named twice. Two rows under one name are one parameter.'],
    ],
    [{ name: 'Lint', kind: 'command', command: 'make', exits: true }, []],
  ];
  for (const [a, want] of cases) assert.deepEqual(e.actionProblems(a, places), want, JSON.stringify(a));
  assert.equal(
    e.unfinishedText(
      [
        { name: '', merge: 'x' },
        { name: '', merge: 'y' },
      ],
      places,
    ),
    '2 actions are unfinished.',
  );
});

test('switching the kind shelves the version and brings it back with the name typed between', () => {
  let a: e.EditedAction = { record: { name: 'Lint', kind: 'command', command: 'make lint', exits: true }, shelf: {} };
  a = e.switchKind(a, 'prompt');
  assert.deepEqual(a.record, { kind: 'prompt', name: 'Lint', prompt: '' });
  a = { ...a, record: { ...a.record, name: 'Check' } };
  a = e.switchKind(a, 'command');
  assert.deepEqual(a.record, { name: 'Check', kind: 'command', command: 'make lint', exits: true });
  assert.deepEqual(Object.keys(a.shelf), ['prompt']);
});

test('a rename follows every reference, and an empty name clears them; remove is blocked by gates', () => {
  const refs: e.ActionRefs = {
    columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'Lint', gate: 'action', gateRuns: 'Lint' }],
    reviewRuns: 'Lint',
    approvedGate: 'action',
    approvedGateRuns: 'Lint',
  };
  const renamed = e.renameRefs(refs, 'Lint', 'Check');
  assert.deepEqual(renamed.columns[0], { id: 'qa', name: 'QA', after: 'review', runs: 'Check', gate: 'action', gateRuns: 'Check' });
  assert.equal(renamed.reviewRuns, 'Check');
  assert.equal(renamed.approvedGateRuns, 'Check');
  const cleared = e.renameRefs(refs, 'Lint', '');
  assert.equal(cleared.reviewRuns, undefined);
  assert.equal(cleared.columns[0]!.runs, undefined);
  assert.equal(e.removeBlock('Lint', refs), 'The gates into Approved, QA run Lint. Gate them on something else first.');
  assert.equal(
    e.removeBlock('Lint', { columns: [], approvedGate: 'action', approvedGateRuns: 'Lint' }),
    'The gate into Approved runs Lint. Gate it on something else first.',
  );
  const removed = e.removeRefs({ columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'Lint' }], reviewRuns: 'Lint' }, 'Lint');
  assert.deepEqual(removed, { columns: [{ id: 'qa', name: 'QA', after: 'review' }], reviewRuns: undefined });
});

test('copies are named "<name> copy", then "copy 2", and say where they came from', () => {
  let list: e.EditedAction[] = [{ record: { name: 'Lint', kind: 'command', command: 'make' }, shelf: {} }];
  list = e.copyAction(list, 0);
  list = e.copyAction(list, 0);
  assert.deepEqual(
    list.map((x) => x.record.name),
    ['Lint', 'Lint copy 2', 'Lint copy'],
  );
  assert.equal(e.copyLine(list[1]!, columns, places), 'copied from Lint · starts with no run history');
  const merge = e.copyAction([{ record: { name: 'Ship', merge: 'test' }, shelf: {} }], 0)[1]!;
  assert.equal(e.copyLine(merge, columns, places), 'copied from Ship · new worktree work/_actions/ship-copy/');
  assert.equal(e.copyName('', []), '');
});

test('places, pills and new columns', () => {
  const a: ActionRecord = { name: 'x', merge: 'm' };
  assert.equal(
    e.whereText(a, places, columns, (id) => id),
    'all columns',
  );
  const narrowed = e.togglePlace(a, 'done', places);
  assert.deepEqual(narrowed.showIn, ['backlog', 'ready', 'development', 'review', 'approved']);
  assert.equal(
    e.whereText({ ...a, showIn: [] }, places, columns, (id) => id),
    'nowhere',
  );
  assert.equal(
    e.whereText({ ...a, showIn: ['project', 'review'] }, places, columns, (id) => id.toUpperCase()),
    'Project · REVIEW',
  );
  const added = e.addColumnToActions(
    [
      { record: { ...a, showIn: ['project'] }, shelf: {} },
      { record: { ...a, showIn: ['review'] }, shelf: {} },
    ],
    'qa',
  );
  assert.deepEqual(
    added.map((x) => x.record.showIn),
    [['project'], ['review', 'qa']],
  );
});

test('merge order: every writable repo in project order stores no list', () => {
  const repos = [
    { name: 'web', path: '/w' },
    { name: 'api', path: '/a' },
    { name: 'docs', path: '/d', readOnly: true },
  ];
  let a: ActionRecord = { name: 'Ship', merge: 'test' };
  a = e.toggleMergeRepo(a, 'web', repos);
  assert.deepEqual(a.repos, ['api']);
  a = e.toggleMergeRepo(a, 'web', repos);
  assert.deepEqual(a.repos, ['api', 'web'], 'turned off and on moves it last');
  a = e.toggleMergeRepo(e.toggleMergeRepo(a, 'api', repos), 'api', repos);
  assert.equal('repos' in a, false);
});

test('tidy on Save, and a merge on every writable repo saves without repos', () => {
  const t = e.tidyAction({ name: ' Ship ', merge: ' test ', from: ' ', check: ' make ', showIn: columns, params: [] }, places, columns);
  assert.deepEqual(t, { name: 'Ship', merge: 'test', check: 'make' });
  assert.deepEqual(e.tidyAction({ name: 'x', merge: 'm', showIn: ['review', 'project'] }, places, columns).showIn, ['project', 'review']);
  assert.deepEqual(e.unreadParams({ name: 'x', kind: 'command', command: 'echo ${A} $B', params: [{ name: 'A' }, { name: 'B' }, { name: 'C' }] }), [
    'C',
  ]);
});

test('the sheet: a rename on the Actions tab renames reviewRuns and a column run in the saved record', () => {
  const opened = {
    id: 'p',
    name: 'Shop',
    repos: [{ name: 'web', path: '/w' }],
    actions: [{ name: 'Lint', kind: 'command', command: 'make', exits: true }],
    reviewRuns: 'Lint',
    columns: [{ id: 'qa', name: 'QA', after: 'review', runs: 'Lint' }],
  };
  const w = s.workingOf(opened);
  const refs = e.renameRefs(w, 'Lint', 'Check');
  const saved = s.savedRecord(opened, { ...w, ...refs, actions: [{ record: { ...w.actions[0]!.record, name: 'Check' }, shelf: {} }] });
  assert.equal(saved.reviewRuns, 'Check');
  assert.equal(saved.columns![0]!.runs, 'Check');
  assert.equal(saved.actions![0]!.name, 'Check');
});

test('the kept-script panel and the notes block belong to the saved action of that name', () => {
  const saved: ActionRecord[] = [
    { name: 'Review', kind: 'prompt', prompt: 'look' },
    { name: 'Ship', merge: 'main' },
  ];
  const review = saved[0]!;
  assert.equal(e.storedAction(saved, ' Review '), review);
  for (const name of ['Review copy', 'review', '', '  ']) assert.equal(e.storedAction(saved, name), null, name);
  assert.equal(e.storedAction(undefined, 'Review'), null);

  const panel: [ActionRecord | null, boolean, boolean][] = [
    [review, true, true],
    [review, false, false],
    [saved[1]!, true, false],
    [null, true, false],
  ];
  for (const [stored, open, want] of panel) assert.equal(e.keptPanelShown(stored, open), want, `${stored?.name} open=${open}`);

  const notes: [ActionRecord, ActionRecord | null, boolean][] = [
    [{ ...review }, review, true],
    [{ ...review, showIn: ['project', 'review'] }, review, true],
    [{ ...review, showIn: ['project'] }, review, false],
    [{ ...review, showIn: [] }, review, false],
    [{ ...review, name: 'Review again' }, null, false],
  ];
  for (const [a, stored, want] of notes) assert.equal(e.notesShown(a, stored, places), want, JSON.stringify(a));
});
