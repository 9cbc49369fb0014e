// The card form's rules and writers: heading, relative times, filing a new card and saving edits.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import * as form from '../../../web/cardForm/cardForm';
import {
  BRANCH_NOT_SAVED,
  branchProblem,
  fileNewCard,
  footNote,
  formOfCard,
  heading,
  headingOf,
  relativeTime,
  saveCardEdits,
  ticketBranchOf,
} from '../../../web/cardForm/cardForm';
import { mergeOrderOf } from '../../../web/merge/mergeRepo';
import { followOutside } from '../../../web/cardForm/view/TaskEditor';
import type { ProjectRecord } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';
import { resetServices } from '../../support/services';
import { slots } from '../../../web/board/services/slots';
import { setLive } from '../../../web/board/live';

beforeEach(() => {
  board.resetBoards();
  resetServices();
});

const proj = (extra: Partial<ProjectRecord> = {}): ProjectRecord => ({
  id: 'p1',
  name: 'P',
  repos: [{ name: 'a', path: '/nowhere/a', defaultBranch: 'trunk' }],
  ...extra,
});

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
    [86_400_000, '1d ago'],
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
  slots.bind({ startWaiting: async () => void waited++ });
  const card = await fileNewCard(proj(), 'n1', { title: ' Fix login ', body: '## Fix login', repos: ['a'] });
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
  await fileNewCard(proj(), 'n2', { title: 'Go', body: '', repos: ['a'] }, true);
  assert.equal(read().tasks.at(-1)!.column, 'ready');
  assert.equal(waited, 1);
});

test('save_card_edits: only what changed, the stamp, start_waiting after bases or predecessors, and the branch note', async () => {
  const base = { id: 'c', title: 'T', column: 'backlog', repos: ['a'], baseByRepo: { a: 'main' }, body: 'b', ticket: 'X-1' };
  const { read } = await setUp([base, { id: 'd', title: 'D', column: 'backlog' }]);
  let waited = 0;
  slots.bind({ startWaiting: async () => void waited++ });
  assert.equal(await saveCardEdits(proj(), 'c', { title: 'T', body: 'b' }), null);
  assert.equal(read().tasks[0]!.lastActor, undefined, 'nothing changed, nothing written');
  await saveCardEdits(proj(), 'c', { title: 'New', ticket: '' });
  let c = read().tasks[0]!;
  assert.equal(c.title, 'New');
  assert.equal('ticket' in c, false);
  assert.equal(c.lastActor, 'you');
  assert.equal(waited, 0);
  await saveCardEdits(proj(), 'c', { startsAfter: ['d'] });
  assert.deepEqual(read().tasks[0]!.startsAfter, ['d']);
  assert.equal(waited, 1);
  await saveCardEdits(proj(), 'c', { branch: 'morvex/c-x' });
  assert.equal(read().tasks[0]!.branch, 'morvex/c-x');
  // The card started meanwhile: its branch stays.
  setLive('p1', 'c', { session: true });
  assert.equal(await saveCardEdits(proj(), 'c', { branch: 'morvex/c-y' }), BRANCH_NOT_SAVED);
  c = read().tasks[0]!;
  assert.equal(c.branch, 'morvex/c-x');
});

test('the Task tab: outside renames move the snapshot, the person keeps their edits; footer notes', () => {
  const p = proj();
  const was = formOfCard(p, { id: 'c', title: 'Old', column: 'backlog', body: 'b', ticket: 'T-1' });
  const card = { id: 'c', title: 'Renamed ', column: 'backlog', body: 'b', ticket: 'T-2', feature: 'auth' };
  const clean = followOutside(was, was, card);
  assert.deepEqual(clean.form, clean.snapshot, 'an outside rename leaves the form clean');
  assert.deepEqual([clean.form.title, clean.form.ticket, clean.form.feature], ['Renamed', 'T-2', 'auth']);
  const edited = followOutside(was, { ...was, title: 'Mine' }, card);
  assert.equal(edited.form.title, 'Mine');
  assert.equal(edited.snapshot.title, 'Renamed');
  assert.equal(edited.form.ticket, 'T-2');
  // A body changed underneath counts only on a started card.
  assert.equal(followOutside(was, was, { ...card, body: 'new' }).form.body, 'b');
  assert.equal(followOutside(was, was, { ...card, body: 'new', started: true }).form.body, 'new');
  const notes: [boolean, boolean, boolean, string | null][] = [
    [false, false, true, 'Add a title and pick a repo to save.'],
    [true, false, true, 'Pick a repo to save.'],
    [false, true, true, 'Add a title to save.'],
    [true, true, false, 'Name a branch to save.'],
    [true, true, true, null],
  ];
  for (const [t, r, b, want] of notes) assert.equal(footNote(t, r, b), want);
});

// ---- The form's derived values ----

const two = (extra: Partial<ProjectRecord> = {}): ProjectRecord =>
  proj({
    repos: [
      { name: 'a', path: '/nowhere/a', defaultBranch: 'trunk' },
      { name: 'b', path: '/nowhere/b', defaultBranch: 'main' },
      { name: 'ro', path: '/nowhere/ro', readOnly: true },
    ],
    ...extra,
  });

test('a new form: every writable repo, heading and slug from the prompt until typed, ready once named', () => {
  const p = two();
  const ctx = { project: p, cards: [], id: 'n1' };
  let f = form.newForm(p);
  assert.deepEqual(f.repos, ['a', 'b']);
  assert.equal(form.formReady(ctx, f), false);
  assert.equal(form.formNote(ctx, f), 'Add a title to save.');
  f = { ...f, body: '## Fix login\nmore' };
  assert.equal(form.formHeading(ctx, f), 'Fix login');
  assert.equal(form.formBranch(ctx, f), 'morvex/n1-fix-login');
  assert.equal(form.formReady(ctx, f), true);
  f = { ...f, title: 'Typed', titleTyped: true };
  assert.equal(form.formBranch(ctx, f), 'morvex/n1-typed');
  f = { ...f, slug: 'mine' };
  assert.equal(form.formBranch(ctx, f), 'morvex/n1-mine');
  assert.equal(form.formNote(ctx, { ...f, slug: '' }), 'Name a branch to save.');
  assert.equal(form.formNote(ctx, { ...f, repos: [] }), 'Pick a repo to save.');
  const saved = form.savedFields(ctx, f);
  assert.equal(saved.title, 'Typed');
  assert.equal(saved.branch, 'morvex/n1-mine');
  assert.deepEqual(saved.baseByRepo, { a: 'trunk', b: 'main' });
  assert.deepEqual(saved.targetByRepo, {});
  assert.equal(form.savedFields(ctx, { ...f, slug: null }).branch, undefined, 'a slug that follows the title is not stored');
});

test('typed slugs, bases and targets git would refuse show under their field and block saving', () => {
  const p = two();
  const ctx = { project: p, cards: [], id: 'n1' };
  const ok = { ...form.newForm(p), body: 'Do it' };
  const cases: [Partial<form.FormState>, (pr: form.FormProblems) => string | undefined][] = [
    [{ slug: 'a..b' }, (pr) => pr.slug],
    [{ slug: 'x.lock' }, (pr) => pr.slug],
    [{ bases: { a: '-rf' } }, (pr) => pr.bases.a],
    [{ bases: { b: 'has space' } }, (pr) => pr.bases.b],
    [{ targets: { a: { mode: 'typed', branch: '--exec=x' } } }, (pr) => pr.targets.a],
    [{ targets: { b: { mode: 'typed', branch: 'a~1' } } }, (pr) => pr.targets.b],
  ];
  for (const [change, under] of cases) {
    const f = { ...ok, ...change };
    const pr = form.formProblems(ctx, f);
    assert.match(under(pr) ?? '', /cannot name a git branch/, JSON.stringify(change));
    assert.equal(form.formReady(ctx, f), false, JSON.stringify(change));
  }
  assert.equal(form.formReady(ctx, ok), true);
});

test('bases: typed, else the landing branch of a predecessor, else the ticket branch the repo has, else the default', () => {
  const p = two({ ticketBranch: 'feature/{ticket}' });
  const before = { id: 'x', title: 'X', column: 'review', repos: ['a'], baseByRepo: { a: 'trunk' }, targetByRepo: { a: 'rel' } };
  const ctx = { project: p, cards: [before], id: 'n1', branches: { a: ['trunk', 'feature/T-1'], b: ['main'] } };
  const f = { ...form.newForm(p), body: 'x', ticket: 'T-1' };
  assert.equal(form.effectiveBase(ctx, f, 'a'), 'feature/T-1');
  assert.equal(form.effectiveBase(ctx, f, 'b'), 'main', 'b has no ticket branch');
  assert.equal(form.effectiveBase(ctx, { ...f, startsAfter: ['x'] }, 'a'), 'rel');
  assert.equal(form.effectiveBase(ctx, { ...f, bases: { a: 'typed' } }, 'a'), 'typed');
  // The target follows the ticket; equal to the base it does not move.
  assert.equal(form.targetOf(ctx, f, 'b'), 'feature/T-1');
  assert.equal(form.targetMoved(ctx, f, 'b'), true);
  assert.equal(form.targetMoved(ctx, f, 'a'), false);
  assert.equal(form.targetRule(ctx, f, 'b'), 'From ticket T-1');
  assert.equal(form.targetRule(ctx, f, 'a'), 'From ticket T-1');
  assert.equal(form.targetRule(ctx, { ...f, targets: { b: { mode: 'base', branch: '' } } }, 'b'), 'Same as base');
  assert.equal(form.targetRule(ctx, { ...f, targets: { b: { mode: 'typed', branch: 'rel' } } }, 'b'), 'Typed');
  assert.deepEqual(form.savedFields(ctx, f).targetByRepo, { b: 'feature/T-1' });
  // A base that is not among the repo's branches is cut when the task starts.
  const pr = form.formProblems(ctx, { ...f, bases: { b: 'next' } });
  assert.deepEqual(pr.repos, ['next does not exist in b yet, and is cut from main when the task starts.']);
  assert.equal(pr.blocking, false);
});

test('repo problems and the take-off button', () => {
  const ro = proj({ repos: [{ name: 'a', path: '/a', readOnly: true }] });
  assert.deepEqual(form.formProblems({ project: ro, cards: [], id: 'n' }, form.newForm(ro)).repos, [form.EVERY_REPO_READ_ONLY]);
  const one = proj();
  const ctx1 = { project: one, cards: [], id: 'n', branches: { a: ['trunk'] } };
  const f1 = { ...form.newForm(one), bases: { a: 'nope' } };
  assert.deepEqual(form.formProblems(ctx1, f1).repos, ['nope does not exist yet, and is cut from trunk when the task starts.']);
  assert.deepEqual(form.formProblems(ctx1, { ...f1, repos: [] }).repos, [form.PICK_REPO]);
  assert.equal(form.takeOff(ctx1, f1, 'a'), null, 'the only writable repo stays');
  const p = two();
  const f = form.newForm(p);
  assert.equal(form.takeOff({ project: p, cards: [], id: 'n' }, f, 'a'), 'Take a off this card');
  const ran = { id: 'c', title: 'T', column: 'development', started: true, repos: ['a', 'b'], baseByRepo: { a: 'trunk', b: 'main' } };
  const rctx = { project: p, cards: [ran], card: ran, id: 'c' };
  assert.equal(form.takeOff(rctx, formOfCard(p, ran), 'b'), 'Take b off this card. Only a repo with no changes and no commits comes off.');
  assert.equal(form.takeOff(rctx, { ...formOfCard(p, ran), repos: ['a'] }, 'a'), null);
});

test('a card that has run keeps its branch, bases and predecessors; its title counts as typed', () => {
  const p = two();
  const ran = {
    id: 'c',
    title: 'Fix',
    body: 'Something else',
    column: 'development',
    ranAt: 'x',
    repos: ['a'],
    baseByRepo: { a: 'old' },
    branch: 'morvex/c-fix',
    startsAfter: ['z'],
  };
  const ctx = { project: p, cards: [ran], card: ran, id: 'c' };
  const f = formOfCard(p, ran);
  assert.equal(f.titleTyped, true);
  const saved = form.savedFields(ctx, { ...f, body: 'edited', bases: { a: 'new' }, startsAfter: [], slug: 'other' });
  assert.equal(saved.body, 'Something else', 'a card that ran and is not started keeps its body');
  assert.equal(saved.branch, 'morvex/c-fix');
  assert.deepEqual(saved.baseByRepo, { a: 'old' });
  assert.deepEqual(saved.startsAfter, ['z']);
  assert.equal(form.savedFields({ ...ctx, card: { ...ran, started: true } }, { ...f, body: 'edited' }).body, 'edited');
  // A filed card whose title is its prompt's heading follows the prompt.
  const filed = formOfCard(p, { id: 'd', title: 'Go', body: '# Go', column: 'backlog', branch: 'morvex/d-go' });
  assert.equal(filed.titleTyped, false);
  assert.equal(filed.slug, null);
  assert.equal(formOfCard(p, { id: 'd', title: 'Go', body: '# Go', column: 'backlog', branch: 'morvex/d-custom' }).slug, 'custom');
});

test('ticket and feature: the feature follows the ticket, the notes and the pattern problems', () => {
  const cards = [
    { id: 'o', title: 'Other', column: 'backlog', ticket: 'T-1', feature: 'Login' },
    { id: 'd', title: 'Done', column: 'done', feature: 'Old' },
    { id: 'q', title: 'Q', column: 'review', feature: 'Login' },
    { id: 'r', title: 'R', column: 'review', feature: 'Billing' },
  ];
  const plain = proj();
  const ctx = { project: plain, cards, id: 'n' };
  let f = form.typeTicket(ctx, form.newForm(plain), 'T-1');
  assert.equal(f.feature, 'Login');
  assert.equal(form.featureNote(ctx, f), 'From T-1.');
  assert.equal(form.ticketNote(ctx, f), 'Shown on the card and used by filters.');
  f = form.typeFeature(ctx, f, 'Fresh');
  assert.equal(form.featureNote(ctx, f), 'New feature.');
  assert.equal(form.typeTicket(ctx, f, 'T-1').feature, 'Fresh', 'a typed feature stays');
  assert.equal(form.featureNote(ctx, form.typeFeature(ctx, f, 'Billing')), 'Pick a feature or type a new one.');
  assert.deepEqual(form.featureChoices(cards), [
    { feature: 'Billing', count: '1 card' },
    { feature: 'Login', count: '2 cards' },
  ]);
  assert.deepEqual(
    form.featureChoices(cards, 'bill').map((c) => c.feature),
    ['Billing'],
  );

  const mapped = { project: proj({ ticketBranch: 'feature/{ticket}', ticketBranches: { 'T-9': 'rel/9' } }), cards, id: 'n' };
  const pick = (t: string) => form.typeTicket(mapped, form.newForm(mapped.project), t);
  assert.equal(form.ticketNote(mapped, pick('T-9')), 'Merges into rel/9, mapped in settings.');
  assert.equal(form.ticketNote(mapped, pick('T-2')), 'Merges into feature/T-2, from the branch pattern.');
  assert.equal(form.ticketNote(mapped, form.newForm(mapped.project)), 'Cards merge into feature/{ticket}.');

  const byFeature = { project: proj({ ticketBranch: 'feature/{feature}' }), cards: [], id: 'n' };
  const ff = form.typeFeature(byFeature, form.newForm(byFeature.project), 'Auth');
  assert.equal(form.featureNote(byFeature, ff), 'Merges into feature/auth.');
  const both = { project: proj({ ticketBranch: '{ticket}/{feature}' }), cards: [], id: 'n' };
  assert.equal(
    form.formProblems(both, form.typeTicket(both, form.newForm(both.project), 'T-1')).feature,
    'Branch pattern needs a feature. Merges into trunk.',
  );
  const p2 = { ...both, project: two({ ticketBranch: '{ticket}/{feature}' }) };
  const f2 = { ...form.typeFeature(p2, form.newForm(p2.project), 'x'), bases: { a: 'one', b: 'two' } };
  assert.equal(form.formProblems(p2, f2).ticket, 'Branch pattern needs a ticket. Lands where it forks.');
  // The default pattern: a feature without a ticket warns of nothing.
  const byTicket = { project: proj({ ticketBranch: '{ticket}' }), cards: [], id: 'n' };
  const featureOnly = form.formProblems(byTicket, form.typeFeature(byTicket, form.newForm(byTicket.project), 'Auth'));
  assert.deepEqual([featureOnly.ticket, featureOnly.feature], [undefined, undefined]);
});

test("beside the target: the ticket's branch the card now lands on, and whether it is new", () => {
  const p = proj({ ticketBranch: '{ticket}' });
  const ctx = (branches?: Record<string, string[]>) => ({ project: p, cards: [], id: 'n', ...(branches ? { branches } : {}) });
  const repo = p.repos[0]!.name;
  const typed = (c: ReturnType<typeof ctx>, ticket: string) => form.typeTicket(c, form.newForm(p), ticket);
  const cases: [string, ReturnType<typeof ctx>, string, string | null][] = [
    ['no ticket', ctx(), '', null],
    ['branches unknown', ctx(), 'T-1', 'Lands on T-1.'],
    ['a branch the repo has', ctx({ [repo]: ['main', 'T-1'] }), 'T-1', null],
    ['a new branch', ctx({ [repo]: ['main'] }), 'T-1', 'Lands on T-1, which does not exist yet.'],
  ];
  for (const [what, c, ticket, want] of cases) assert.equal(form.targetNote(c, typed(c, ticket), repo), want, what);
});

test('a change of the ticket branch sets every unmerged repo back to the ticket', () => {
  const p = two({ ticketBranch: 'feature/{ticket}' });
  const card = { id: 'c', title: 'T', column: 'backlog', repos: ['a', 'b'], mergedAtByRepo: { b: '2026-01-01T00:00:00Z' } };
  const ctx = { project: p, cards: [card], card, id: 'c' };
  const f = { ...formOfCard(p, card), targets: { a: { mode: 'typed' as const, branch: 'x' }, b: { mode: 'typed' as const, branch: 'y' } } };
  const next = form.typeTicket(ctx, f, 'T-3');
  assert.deepEqual(next.targets, { a: { mode: 'ticket', branch: '' }, b: { mode: 'typed', branch: 'y' } });
  assert.deepEqual(form.typeFeature(ctx, f, 'z').targets, f.targets, 'the same ticket branch leaves targets alone');
});

test('picking cards to start after: the refusals and what the picker offers', () => {
  const cards = [
    { id: 'me', title: 'Me', column: 'backlog', startsAfter: ['a'] },
    { id: 'a', title: 'Alpha', column: 'backlog' },
    { id: 'b', title: 'Beta', column: 'done' },
    { id: 'c', title: 'Gamma', column: 'review', startsAfter: ['me'] },
    { id: 'd', title: 'Delta', column: 'development', ticket: 'PAY-7' },
  ];
  const cases: [string, string | null][] = [
    ['nope', 'That card is not on this board.'],
    ['me', 'A card cannot start after itself.'],
    ['b', 'Beta is in Done, so there is nothing to wait for.'],
    ['a', 'This card already starts after Alpha.'],
    ['c', 'Gamma already starts after this card.'],
    ['d', null],
  ];
  for (const [pick, want] of cases) assert.equal(form.pickRefusal(cards, 'me', ['a'], pick), want, pick);
  assert.deepEqual(
    form.offeredCards(cards, 'me', ['a']).map((c) => c.id),
    ['d'],
  );
  assert.deepEqual(
    form.offeredCards(cards, 'me', [], 'pay').map((c) => c.id),
    ['d'],
    'by ticket',
  );
  assert.deepEqual(
    form.offeredCards(cards, 'me', [], 'A').map((c) => c.id),
    ['a', 'd'],
    'by title, any case',
  );
  assert.deepEqual(form.offeredCards(cards, 'me', [], 'zzz'), []);
  // Shift-click on the board goes to the open picker only.
  assert.equal(form.pickFromBoard('a'), false);
  const got: string[] = [];
  form.afterPicker.set(() => (id: string) => got.push(id));
  assert.equal(form.pickFromBoard('a'), true);
  form.afterPicker.set(null);
  assert.deepEqual(got, ['a']);
});

test('merge order, sheet notes and a seed from a repo-file comment', () => {
  assert.deepEqual(mergeOrderOf({ repos: ['a', 'b', 'c'], mergeOrder: ['c', 'x', 'a'] }), ['c', 'a', 'b']);
  assert.deepEqual(mergeOrderOf({ repos: ['a', 'b'], mergeOrder: 'nonsense' as unknown as string[] }), ['a', 'b']);
  assert.deepEqual(form.reorder(['a', 'b', 'c'], 'c', 0), ['c', 'a', 'b']);
  const card = { id: 'c', title: 'T', column: 'backlog', repos: ['a', 'b'] };
  assert.equal(form.mergeOrderEditable(card), true);
  assert.equal(form.mergeOrderEditable({ ...card, repos: ['a'] }), false);
  assert.equal(form.mergeOrderEditable({ ...card, mergeStateByRepo: { a: 'merged' } }), false);
  assert.equal(form.mergeOrderEditable(null), false);

  const cards = [
    { id: 'x', title: 'X', column: 'review' },
    { id: 'y', title: 'Y', column: 'ready' },
    { id: 'z', title: 'Z', column: 'done' },
  ];
  assert.equal(form.newTaskNote(cards, ['x', 'y', 'z'], true), 'Waits for X, Y. Start adds it to Ready.');
  assert.equal(form.newTaskNote(cards, ['z'], true), 'Starts now.');
  assert.equal(form.newTaskNote(cards, [], false), 'No free slots. Start adds it to Ready.');
  assert.equal(form.newTaskWhere(['a', 'b'], ['main', 'main']), 'a · b · main');
  assert.equal(form.newTaskWhere([], []), 'no repo');

  const seed = (context: string) =>
    form.seedFromComment({ id: 'k', body: 'Handle nulls', repo: 'api', branch: 'dev', path: 'src/a.ts', line: 12, context });
  assert.equal(seed('const a = b;').body, 'Handle nulls\n\napi · dev · src/a.ts:12\n\n```\nconst a = b;\n```\n');
  assert.equal(seed('x = `a` + ````b````').body.split('\n')[4], '`````');
  assert.deepEqual(seed('x').repos, ['api']);
  assert.deepEqual(seed('x').bases, { api: 'dev' });
});

test('save_card_edits: refused names write nothing; a started card keeps what its agent was sent', async () => {
  const { read } = await setUp([
    { id: 'c', title: 'T', column: 'development', started: true, repos: ['a'], baseByRepo: { a: 'main' }, body: 'old', branch: 'morvex/c-t' },
  ]);
  await assert.rejects(saveCardEdits(proj(), 'c', { title: 'New', baseByRepo: { a: '-x' } }), /cannot name a git branch/);
  assert.equal(read().tasks[0]!.title, 'T');
  await saveCardEdits(proj(), 'c', { body: 'new', agent: 'codex', repos: ['a', 'b'] });
  const c = read().tasks[0]!;
  assert.equal(c.body, 'new');
  assert.equal(c.sentBody, 'old');
  assert.equal(c.agent, undefined, 'a started card takes only its body');
  assert.deepEqual(c.repos, ['a']);
});

test('save_card_edits: a started card moves each repo to its own new target and leaves the others where they land', async () => {
  await setUp([]);
  const paths: Record<string, string> = {};
  for (const name of ['a', 'b', 'c']) {
    const repo = await makeRepo();
    await gitOk(repo, 'branch', 'morvex/s-x');
    paths[name] = repo;
  }
  const p = proj({ repos: ['a', 'b', 'c'].map((name) => ({ name, path: paths[name]! })) });
  board.resetBoards();
  const { read } = await setUp([
    {
      id: 's',
      title: 'S',
      column: 'development',
      started: true,
      repos: ['a', 'b', 'c'],
      branch: 'morvex/s-x',
      baseByRepo: { a: 'main', b: 'main', c: 'main' },
      targetByRepo: { c: 'stays' },
    },
  ]);
  await saveCardEdits(p, 's', { targetByRepo: { a: 'land-a', b: 'land-b', c: 'stays' } });
  assert.deepEqual(read().tasks[0]!.targetByRepo, { a: 'land-a', b: 'land-b', c: 'stays' });
  const branches = async (name: string) => (await gitOk(paths[name]!, 'branch', '--format=%(refname:short)')).split('\n').sort();
  assert.deepEqual(await branches('a'), ['land-a', 'main', 'morvex/s-x']);
  assert.deepEqual(await branches('b'), ['land-b', 'main', 'morvex/s-x']);
  assert.deepEqual(await branches('c'), ['main', 'morvex/s-x'], 'a repo whose target did not change is not moved');
});

test('closing the sheet asks only when it would lose what the person wrote', () => {
  const cases: [string, { body: string; title: string; titleTyped: boolean }, string | undefined, boolean][] = [
    ['untouched', { body: '', title: '', titleTyped: false }, undefined, false],
    ['blank lines only', { body: '\n  \n', title: '', titleTyped: false }, undefined, false],
    ['a prompt typed', { body: 'Fix the login', title: '', titleTyped: false }, undefined, true],
    ['a title typed', { body: '', title: 'Login', titleTyped: true }, undefined, true],
    ['a title typed, then cleared', { body: '', title: ' ', titleTyped: true }, undefined, false],
    ['the seed from a comment as it came', { body: 'seeded\n', title: '', titleTyped: false }, 'seeded', false],
    ['the seed written on', { body: 'seeded and more', title: '', titleTyped: false }, 'seeded', true],
  ];
  for (const [what, f, seed, want] of cases) assert.equal(form.newTaskTyped(f, seed), want, what);
});
