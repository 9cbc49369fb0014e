// The card form's rules and writers: heading, relative times, filing a new card and saving edits.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { BRANCH_NOT_SAVED, branchProblem, file_new_card, heading, headingOf, relativeTime, save_card_edits, ticketBranchOf } from '../../../web/board/cardForm';
import { resetSeams, setSeams } from '../../../web/board/seams';
import { followOutside, footNote } from '../../../web/board/view/TaskEditor';
import type { ProjectRecord } from '../../../web/project/project';
import { gitDirect, useTempHome } from '../../support/host';

beforeEach(() => {
  board.resetBoards();
  resetSeams();
});

const proj = (extra: Partial<ProjectRecord> = {}): ProjectRecord => ({ id: 'p1', name: 'P', repos: [{ name: 'a', path: '/nowhere/a', defaultBranch: 'trunk' }], ...extra });

async function setUp(cards: board.Card[]) {
  const { root } = await useTempHome({ commands: { git_run: gitDirect } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards }));
  const read = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board;
  return { read };
}

test('heading: the typed title, else the prompt first line without its heading mark', () => {
  const cases: [string, string, boolean, string][] = [
    ['', '## Fix login\nmore', false, 'Fix login'],
    ['', '  ###### Deep  \n', false, 'Deep'],
    ['', '####### seven', false, '####### seven'],
    ['', '#nospace', false, '#nospace'],
    ['  Typed ', '## Fix login', true, 'Typed'],
  ];
  for (const [title, body, titleTyped, want] of cases) assert.equal(heading({ title, body, titleTyped }), want, body);
  assert.equal(headingOf(''), '');
});

test('relative times in whole units', () => {
  const cases: [number, string][] = [
    [0, '0s ago'],
    [59_999, '59s ago'],
    [60_000, '1m ago'],
    [3_599_000, '59m ago'],
    [3_600_000, '1h ago'],
    [86_399_000, '23h ago'],
    [86_400_000 * 3, '3d ago'],
    [-5000, '0s ago'],
  ];
  for (const [ago, want] of cases) assert.equal(relativeTime(1_000_000_000 - ago, 1_000_000_000), want);
});

test('ticket branches and typed branch checks', () => {
  assert.equal(ticketBranchOf(proj({ ticketBranch: 'feature/{ticket}' }), { ticket: 'T-1' }), 'feature/T-1');
  assert.equal(ticketBranchOf(proj({ ticketBranch: 'feature/{ticket}' }), { ticket: 'a..b' }), null);
  assert.equal(branchProblem('Base', 'main'), null);
  assert.match(branchProblem('Base', '-x') ?? '', /cannot name a git branch/);
  assert.match(branchProblem('Base', 'a..b') ?? '', /cannot name a git branch/);
});

test('file_new_card: the record, its column and the selection', async () => {
  const { read } = await setUp([{ id: 'old', title: 'Old', column: 'done' }]);
  let waited = 0;
  setSeams({ startWaiting: async () => void waited++ });
  const card = await file_new_card(proj(), 'n1', { title: ' Fix login ', body: '## Fix login', repos: ['a'] });
  const b = read();
  assert.equal(b.selected, 'n1');
  const saved = b.tasks.at(-1)!;
  assert.deepEqual(saved, card);
  assert.equal(saved.title, 'Fix login');
  assert.equal(saved.column, 'backlog');
  assert.deepEqual(saved.baseByRepo, { a: 'trunk' });
  assert.equal(saved.lastActor, 'you');
  assert.equal(saved.lastActedAt, saved.createdAt);
  assert.deepEqual(saved.moves, [{ column: 'backlog', at: saved.createdAt, by: 'you' }]);
  assert.equal(waited, 0);
  // Start with a user gate files into Ready and starts waiting cards.
  await file_new_card(proj(), 'n2', { title: 'Go', body: '', repos: ['a'] }, true);
  assert.equal(read().tasks.at(-1)!.column, 'ready');
  assert.equal(waited, 1);
});

test('save_card_edits: only what changed, the stamp, start_waiting after bases or predecessors, and the branch note', async () => {
  const base = { id: 'c', title: 'T', column: 'backlog', repos: ['a'], baseByRepo: { a: 'main' }, body: 'b', ticket: 'X-1' };
  const { read } = await setUp([base, { id: 'd', title: 'D', column: 'backlog' }]);
  let waited = 0;
  setSeams({ startWaiting: async () => void waited++ });
  assert.equal(await save_card_edits(proj(), 'c', { title: 'T', body: 'b' }), null);
  assert.equal(read().tasks[0]!.lastActor, undefined, 'nothing changed, nothing written');
  await save_card_edits(proj(), 'c', { title: 'New', ticket: '' });
  let c = read().tasks[0]!;
  assert.equal(c.title, 'New');
  assert.equal('ticket' in c, false);
  assert.equal(c.lastActor, 'you');
  assert.equal(waited, 0);
  await save_card_edits(proj(), 'c', { startsAfter: ['d'] });
  assert.deepEqual(read().tasks[0]!.startsAfter, ['d']);
  assert.equal(waited, 1);
  await save_card_edits(proj(), 'c', { branch: 'morvex/c-x' });
  assert.equal(read().tasks[0]!.branch, 'morvex/c-x');
  // The card started meanwhile: its branch stays.
  setSeams({ live: () => ({ session: true }) });
  assert.equal(await save_card_edits(proj(), 'c', { branch: 'morvex/c-y' }), BRANCH_NOT_SAVED);
  c = read().tasks[0]!;
  assert.equal(c.branch, 'morvex/c-x');
});

test('the Task tab: outside renames move the snapshot, the person keeps their edits; footer notes', () => {
  const card = { id: 'c', title: 'Renamed', column: 'backlog', body: 'b' };
  const clean = followOutside({ title: 'Old', body: 'b' }, { title: 'Old', body: 'b' }, card);
  assert.deepEqual(clean.form, clean.snapshot, 'an outside rename leaves the form clean');
  const edited = followOutside({ title: 'Old', body: 'b' }, { title: 'Mine', body: 'b' }, card);
  assert.equal(edited.form.title, 'Mine');
  const notes: [boolean, boolean, boolean, string | null][] = [
    [false, false, true, 'Add a title and pick a repo to save.'],
    [true, false, true, 'Pick a repo to save.'],
    [false, true, true, 'Add a title to save.'],
    [true, true, false, 'Name a branch to save.'],
    [true, true, true, null],
  ];
  for (const [t, r, b, want] of notes) assert.equal(footNote(t, r, b), want);
});
