// Card rules that read the project: declared field values and a new card's branches.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { bindCardFields } from '../../../web/proposals/proposals';
import { checkFieldValues, newCardBranches, normalizeLinks, setFieldValues, updateCardFields } from '../../../web/board/cards';
import { applyProposal } from '../../../web/proposals/proposals';
import { normalizeProposal } from '../../../web/proposals/intake';
import type { ProjectRecord } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';
import { resetServices } from '../../support/services';
import { slots } from '../../../web/board/services/slots';

beforeEach(() => {
  board.resetBoards();
  resetServices();
});

const card = (id: string, extra: Partial<board.Card> = {}): board.Card => ({ id, title: `Card ${id}`, column: 'backlog', repos: ['a'], ...extra });
const proj = (extra: Partial<ProjectRecord> = {}): ProjectRecord => ({ id: 'p1', name: 'P', repos: [{ name: 'a', path: '/nowhere/a' }], ...extra });

async function setUp(cards: board.Card[]) {
  const { root } = await useTempHome({ commands: { git_run: gitDirect } });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: cards }));
  const saved = (id: string) => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board).tasks.find((c) => c.id === id)!;
  return { saved };
}

test('declared field values: matching, refusals, sharing along a ticket branch, and removal', async () => {
  const { saved } = await setUp([
    card('c1', { ticket: 'T-1', repos: ['a', 'b'], baseByRepo: { a: 'main', b: 'main' }, targetByRepo: { a: 'feature/T-1', b: 'feature/T-1' } }),
    card('c2', { ticket: 'T-1', repos: ['a'], baseByRepo: { a: 'feature/T-1' } }),
    card('c3', { ticket: 'T-1', repos: ['a'], baseByRepo: { a: 'main' } }),
  ]);
  const p = proj({
    ticketBranch: 'feature/{ticket}',
    fields: [
      { name: 'Due date', kind: 'text' },
      { name: 'Preview', kind: 'url', perRepo: true },
    ],
  });
  const setter = { by: 'agent', at: '2025-01-31T09:05:00.000Z' };
  const refusals: [string, string | undefined, string, string][] = [
    ['Owner', undefined, 'x', 'Owner is not a field on this project. It has: Due date, Preview.'],
    ['Preview', undefined, 'https://x', "Preview is per repo. Name one of the card's repos: a, b."],
    ['Preview', 'c', 'https://x', "Preview is per repo. Name one of the card's repos: a, b."],
    ['preview', 'a', 'ftp://x', 'Preview takes an address that starts with http:// or https://.'],
    ['Preview', 'a', 'https://', 'Preview takes an address that starts with http:// or https://.'],
  ];
  for (const [field, repo, value, text] of refusals) {
    await assert.rejects(setFieldValues(p, 'c1', [{ field, repo, value }], setter), { message: text });
  }
  assert.throws(() => checkFieldValues(proj(), card('x'), [{ field: 'A', value: '' }]), {
    message: 'A is not a field on this project. It declares none.',
  });

  await setFieldValues(
    p,
    'c1',
    [
      { field: 'MORVEX_FIELD_due_DATE', value: ' Friday ' },
      { field: 'Preview', repo: 'a', value: 'https://pr/1' },
    ],
    setter,
  );
  assert.deepEqual(saved('c1').fields, { 'Due date': 'Friday', Preview: { a: 'https://pr/1' } });
  assert.deepEqual(saved('c1').fieldsSetBy, { 'Due date': setter, Preview: { a: setter } });
  // c2 lands on the ticket branch in a, as c1 does; c3 lands on main.
  assert.deepEqual(saved('c2').fields, { Preview: { a: 'https://pr/1' } });
  assert.equal(saved('c3').fields, undefined);

  await setFieldValues(
    p,
    'c1',
    [
      { field: 'Preview', repo: 'a', value: '' },
      { field: 'Due date', value: '' },
    ],
    setter,
  );
  assert.equal('fields' in saved('c1'), false);
  assert.equal('fieldsSetBy' in saved('c1'), false);
});

test('a new card forks from its predecessor, else its existing ticket branch, else the default branch', async () => {
  await setUp([]);
  const a = await makeRepo();
  const b = await makeRepo();
  await gitOk(a, 'branch', 'feature/T-1');
  const p = proj({
    ticketBranch: 'feature/{ticket}',
    repos: [
      { name: 'a', path: a },
      { name: 'b', path: b, defaultBranch: 'trunk' },
    ],
  });
  const b0: board.Board = { version: 2, tasks: [card('x', { repos: ['b'], baseByRepo: { b: 'trunk' }, targetByRepo: { b: 'release' } })] };
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a', 'b'], ticket: 'T-1', startsAfter: ['x'] }), {
    baseByRepo: { a: 'feature/T-1', b: 'release' },
    targetByRepo: { b: 'feature/T-1' },
  });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a', 'b'] }), { baseByRepo: { a: 'main', b: 'trunk' } });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a'], ticket: 'T-1' }, { base: 'dev' }), { baseByRepo: { a: 'dev' } });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a'] }, { base: 'dev', target: ' rel ' }), {
    baseByRepo: { a: 'dev' },
    targetByRepo: { a: 'rel' },
  });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a'] }, { target: 'main' }), { baseByRepo: { a: 'main' } });
});

test('links keep known kinds with names, trimmed, once per kind and name', () => {
  assert.deepEqual(
    normalizeLinks([
      { kind: 'plan', name: ' Roadmap ' },
      { kind: 'document', name: 'Roadmap' },
      { kind: 'sketch', name: 'Roadmap' },
      { kind: 'video', name: 'x' },
      { kind: 'page', name: '  ' },
      'file',
      { kind: 'file' },
    ]),
    [
      { kind: 'plan', name: 'Roadmap' },
      { kind: 'sketch', name: 'Roadmap' },
    ],
  );
  assert.deepEqual(normalizeLinks('x'), []);
});

// A card that never ran: each row edits a card and names the keys it must end with.
test('a card that never ran takes its fields and works out its bases and targets again', async () => {
  const fresh = (extra: Partial<board.Card> = {}) =>
    card('c1', { repos: ['a'], baseByRepo: { a: 'main' }, branch: 'morvex/c1-card-c1', body: 'Do it', ...extra });
  const p = proj({ ticketBranch: 'feature/{ticket}' });
  const rows: [string, Partial<board.Card>, Record<string, unknown>, Partial<board.Card>][] = [
    ['title and body; blanks change nothing', {}, { title: 'New', body: 'Again' }, { title: 'New', body: 'Again' }],
    ['blank title and body are ignored', {}, { title: '  ', body: ' ' }, { title: 'Card c1', body: 'Do it' }],
    ['branch in the card form', {}, { branch: 'morvex/other-name' }, { branch: 'morvex/c1-other-name' }],
    ['a ticket lands on its branch', {}, { ticket: 'T-9' }, { ticket: 'T-9', baseByRepo: { a: 'main' }, targetByRepo: { a: 'feature/T-9' } }],
    [
      'an empty ticket removes it and its target',
      { ticket: 'T-9', targetByRepo: { a: 'feature/T-9' } },
      { ticket: '' },
      { ticket: undefined, targetByRepo: undefined },
    ],
    [
      'a typed target survives a new ticket',
      { targetByRepo: { a: 'release' } },
      { ticket: 'T-9' },
      { ticket: 'T-9', targetByRepo: { a: 'release' } },
    ],
    [
      'a given base turns the repos to land on it',
      { ticket: 'T-9', targetByRepo: { a: 'feature/T-9' } },
      { base: 'dev' },
      { baseByRepo: { a: 'dev' }, targetByRepo: undefined },
    ],
    ['a given target types every repo', {}, { target: ' rel ' }, { targetByRepo: { a: 'rel' } }],
    ['a target equal to the base is left out', {}, { target: 'main' }, { targetByRepo: undefined }],
    ['a feature trimmed; empty removes it', { feature: 'x' }, { feature: '  ' }, { feature: undefined }],
    ['links normalised; none removes them', { links: [{ kind: 'page', name: 'A' }] }, { links: [{ kind: 'bad', name: 'B' }] }, { links: undefined }],
    ['an empty startsAfter removes it', { startsAfter: ['c0'] }, { startsAfter: [] }, { startsAfter: undefined }],
  ];
  for (const [name, before, fields, after] of rows) {
    board.resetBoards();
    const { saved } = await setUp([fresh(before)]);
    await updateCardFields(p, 'c1', fields, 'assistant');
    const c = saved('c1');
    for (const [k, v] of Object.entries(after)) assert.deepEqual(c[k], v, `${name}: ${k}`);
  }
});

test('an edit stamps the actor once, writes nothing when nothing changes, and starts waiting cards on new bases', async () => {
  let waits = 0;
  slots.bind({ startWaiting: async () => void waits++ });
  const { saved } = await setUp([card('c1', { baseByRepo: { a: 'main' }, lastActor: 'you', lastActedAt: '2020-01-01T00:00:00.000Z' }), card('c0')]);
  await updateCardFields(proj(), 'c1', { title: 'Card c1' }, 'agent');
  assert.equal(saved('c1').lastActor, 'you');
  assert.equal(waits, 0);
  await updateCardFields(proj(), 'c1', { startsAfter: ['c0'] }, 'assistant');
  assert.equal(saved('c1').lastActor, 'assistant');
  assert.deepEqual(saved('c1').startsAfter, ['c0']);
  assert.equal(waits, 1);
  // A branch refused by git's rules changes nothing.
  await assert.rejects(updateCardFields(proj(), 'c1', { base: 'a..b' }, 'assistant'));
  assert.deepEqual(saved('c1').baseByRepo, { a: 'main' });
});

test('a card that has run keeps its repos and branch, stores its sent body, and moves where it lands', async () => {
  await setUp([]);
  const repo = await makeRepo();
  await gitOk(repo, 'checkout', '-q', '-b', 'morvex/c1-x');
  writeFileSync(join(repo, 'f.txt'), 'work');
  await gitOk(repo, 'add', 'f.txt');
  await gitOk(repo, 'commit', '-q', '-m', 'work');
  await gitOk(repo, 'checkout', '-q', 'main');
  const fork = (await gitOk(repo, 'rev-parse', 'main')).trim();
  const p = proj({
    ticketBranch: 'feature/{ticket}',
    repos: [
      { name: 'a', path: repo },
      { name: 'b', path: repo },
    ],
  });
  const started = card('c1', {
    started: true,
    repos: ['a', 'b'],
    branch: 'morvex/c1-x',
    body: 'Do it',
    baseByRepo: { a: 'main', b: 'main' },
    targetByRepo: { b: 'done-already' },
    mergeStateByRepo: { b: 'merged' },
  });
  board.resetBoards();
  const { saved } = await setUp([started]);
  // Repos and branch of a card that has run are not its to change here; the body is, and keeps what was sent.
  await updateCardFields(p, 'c1', { repos: ['a'], branch: 'y', body: '  Do it  ' }, 'agent');
  assert.deepEqual(saved('c1').repos, ['a', 'b']);
  assert.equal(saved('c1').sentBody, undefined);
  await updateCardFields(p, 'c1', { body: 'Do it better' }, 'agent');
  assert.equal(saved('c1').body, 'Do it better');
  assert.equal(saved('c1').sentBody, 'Do it');
  await updateCardFields(p, 'c1', { body: 'Third' }, 'agent');
  assert.equal(saved('c1').sentBody, 'Do it');

  // A new ticket moves the unmerged repo onto the ticket branch, cut at the fork.
  await updateCardFields(p, 'c1', { ticket: 'T-2' }, 'agent');
  assert.deepEqual(saved('c1').targetByRepo, { a: 'feature/T-2', b: 'done-already' });
  assert.equal((await gitOk(repo, 'rev-parse', 'feature/T-2')).trim(), fork);
  assert.equal(saved('c1').ticket, 'T-2');

  // An empty target sends the work back to where it forked: only merged repos keep a target.
  await updateCardFields(p, 'c1', { target: '' }, 'agent');
  assert.deepEqual(saved('c1').targetByRepo, { b: 'done-already' });
});

test("the assistant's update_task and reset_task reach the card writers once bound", async () => {
  const { root } = await useTempHome({
    commands: {
      git_run: gitDirect,
      kill_session: () => null,
      list_sessions: () => [],
      list_windows: () => [],
      close_action_windows: () => null,
      remove_work: () => null,
    },
  });
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'P', repos: [{ name: 'a', path: '/nowhere/a' }] }));
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({
      version: 2,
      tasks: [card('c1', { column: 'review', ranAt: '2026-01-01T00:00:00.000Z', ticket: 'T-1' }), card('c2', { column: 'ready' })],
    }),
  );
  const saved = (id: string) => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board).tasks.find((c) => c.id === id)!;
  bindCardFields();
  const proposal = (tool: string, args: Record<string, unknown>) => normalizeProposal({ type: 'propose', id: `q-${tool}`, tool, args })!;
  await applyProposal('p1', proposal('update_task', { id: 'c2', fields: { title: 'Renamed', startsAfter: ['c1'] } }));
  assert.equal(saved('c2').title, 'Renamed');
  assert.deepEqual(saved('c2').startsAfter, ['c1']);
  assert.equal(saved('c2').lastActor, 'assistant');
  // Only a card that has run is reset.
  await applyProposal('p1', proposal('reset_task', { id: 'c2' }));
  assert.equal(saved('c2').column, 'ready');
  await applyProposal('p1', proposal('reset_task', { id: 'c1' }));
  assert.equal(saved('c1').column, 'backlog');
  assert.equal(saved('c1').ranAt, undefined);
  assert.equal(saved('c1').ticket, 'T-1');
  assert.equal(saved('c1').lastActor, 'assistant');
});
