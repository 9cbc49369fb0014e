// Card rules that read the project: declared field values and a new card's branches.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { checkFieldValues, newCardBranches, setFieldValues } from '../../../web/board/cards';
import type { ProjectRecord } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';

beforeEach(() => board.resetBoards());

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
    fields: [{ name: 'Due date', kind: 'text' }, { name: 'Preview', kind: 'url', perRepo: true }],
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
  assert.throws(() => checkFieldValues(proj(), card('x'), [{ field: 'A', value: '' }]), { message: 'A is not a field on this project. It declares none.' });

  await setFieldValues(p, 'c1', [{ field: 'MORVEX_FIELD_due_DATE', value: ' Friday ' }, { field: 'Preview', repo: 'a', value: 'https://pr/1' }], setter);
  assert.deepEqual(saved('c1').fields, { 'Due date': 'Friday', Preview: { a: 'https://pr/1' } });
  assert.deepEqual(saved('c1').fieldsSetBy, { 'Due date': setter, Preview: { a: setter } });
  // c2 lands on the ticket branch in a, as c1 does; c3 lands on main.
  assert.deepEqual(saved('c2').fields, { Preview: { a: 'https://pr/1' } });
  assert.equal(saved('c3').fields, undefined);

  await setFieldValues(p, 'c1', [{ field: 'Preview', repo: 'a', value: '' }, { field: 'Due date', value: '' }], setter);
  assert.equal('fields' in saved('c1'), false);
  assert.equal('fieldsSetBy' in saved('c1'), false);
});

test('a new card forks from its predecessor, else its existing ticket branch, else the default branch', async () => {
  await setUp([]);
  const a = await makeRepo();
  const b = await makeRepo();
  await gitOk(a, 'branch', 'feature/T-1');
  const p = proj({ ticketBranch: 'feature/{ticket}', repos: [{ name: 'a', path: a }, { name: 'b', path: b, defaultBranch: 'trunk' }] });
  const b0: board.Board = { version: 2, tasks: [card('x', { repos: ['b'], baseByRepo: { b: 'trunk' }, targetByRepo: { b: 'release' } })] };
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a', 'b'], ticket: 'T-1', startsAfter: ['x'] }), {
    baseByRepo: { a: 'feature/T-1', b: 'release' },
    targetByRepo: { b: 'feature/T-1' },
  });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a', 'b'] }), { baseByRepo: { a: 'main', b: 'trunk' } });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a'], ticket: 'T-1' }, { base: 'dev' }), { baseByRepo: { a: 'dev' } });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a'] }, { base: 'dev', target: ' rel ' }), { baseByRepo: { a: 'dev' }, targetByRepo: { a: 'rel' } });
  assert.deepEqual(await newCardBranches(p, b0, { repos: ['a'] }, { target: 'main' }), { baseByRepo: { a: 'main' } });
});
