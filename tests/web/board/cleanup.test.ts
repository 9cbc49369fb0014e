// Taking a repo off a card, on real repos with git run directly.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import * as board from '../../../web/board/board';
import { takeRepoOff, withoutRepo } from '../../../web/board/cleanup';
import type { ProjectRecord } from '../../../web/project/project';
import { gitDirect, gitOk, makeRepo, useTempHome } from '../../support/host';
import { resetServices } from '../../support/services';
import { resetLive, setLive } from '../../../web/board/live';

beforeEach(() => {
  board.resetBoards();
  resetServices();
});

test('a repo leaves a card only when nothing of the card is lost with it', async () => {
  const { root } = await useTempHome({ commands: { git_run: gitDirect } });
  const a = await makeRepo();
  const b = await makeRepo();
  for (const r of [a, b]) await gitOk(r, 'branch', 'morvex/c1-fix');
  writeFileSync(join(b, 'extra.txt'), 'x');
  await gitOk(b, 'checkout', '-q', 'morvex/c1-fix');
  await gitOk(b, 'add', '.');
  await gitOk(b, 'commit', '-q', '-m', 'work');
  await gitOk(b, 'checkout', '-q', 'main');
  const p: ProjectRecord = {
    id: 'p1',
    name: 'P',
    repos: [
      { name: 'a', path: a },
      { name: 'b', path: b },
      { name: 'c', path: b },
    ],
  };
  const c1: board.Card = {
    id: 'c1',
    title: 'Fix',
    column: 'review',
    repos: ['a', 'b', 'c'],
    branch: 'morvex/c1-fix',
    baseByRepo: { a: 'main', b: 'main' },
    mergeOrder: ['b', 'a'],
    ranByAction: { lint: { a: { at: 1 } }, test: { a: { at: 1 }, b: { at: 2 } } },
    reviewedAt: { round: 1, shaByRepo: { a: 'x', b: 'y' } },
  };
  const folder = join(root, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [c1] }));
  const saved = () => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as board.Board).tasks[0]!;

  assert.equal(await takeRepoOff(p, 'c1', 'b'), 'b stays: its branch has 1 commit.');
  assert.equal(await takeRepoOff(p, 'c1', 'c'), 'c stays: nothing records where it forked.');
  setLive('p1', 'c1', { session: true });
  assert.equal(await takeRepoOff(p, 'c1', 'a'), 'a stays: the session is running in its worktree.');
  resetLive();
  assert.equal(await takeRepoOff(p, 'c1', 'a'), null);
  const c = saved();
  assert.deepEqual(c.repos, ['b', 'c']);
  assert.deepEqual(c.baseByRepo, { b: 'main' });
  assert.deepEqual(c.mergeOrder, ['b']);
  assert.deepEqual(c.ranByAction, { test: { b: { at: 2 } } });
  assert.deepEqual(c.reviewedAt, { round: 1, shaByRepo: { b: 'y' } });
  assert.equal(c.lastActor, 'you');
  assert.equal(await takeRepoOff(p, 'c1', 'elsewhere'), null);

  const one = withoutRepo({ id: 'x', title: 'X', column: 'backlog', repos: ['a', 'b'], baseByRepo: { a: 'main' }, mergeOrder: ['a'] }, 'a');
  assert.deepEqual(one, { id: 'x', title: 'X', column: 'backlog', repos: ['b'], baseByRepo: {} });
});
