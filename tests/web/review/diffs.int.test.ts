// Card diffs through the real guarded git runner of morvex-ctl: every form the diff reading uses passes the guard.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import type { Card } from '../../../web/board/board';
import { cardCommits, cardDiff, diffFilePath } from '../../../web/review/diffs';
import type { RepoRecord } from '../../../web/project/project';
import { useCtlHome } from '../../support/ctl-host';
import { gitOk, makeRepo } from '../../support/host';

test('a ticket-branch card that merged main, with untracked files, read through the guarded runner', async (t) => {
  const { root } = await useCtlHome(t);

  const repo = await makeRepo();
  await gitOk(repo, 'branch', 'ticket', 'main');
  const tree = join(root, 'projects', 'p1', 'work', 'c1', 'api');
  mkdirSync(join(root, 'projects', 'p1', 'work', 'c1'), { recursive: true });
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1', tree, 'ticket');
  writeFileSync(join(tree, 'mine.txt'), 'mine\n');
  await gitOk(tree, 'add', '.');
  await gitOk(tree, 'commit', '-q', '-m', 'mine');
  writeFileSync(join(repo, 'trunk.txt'), 'trunk\n');
  await gitOk(repo, 'add', '.');
  await gitOk(repo, 'commit', '-q', '-m', 'trunk');
  await gitOk(tree, 'merge', '-q', '--no-edit', 'main');
  writeFileSync(join(tree, 'café b.txt'), 'new\n');

  const record: RepoRecord = { name: 'api', path: repo, defaultBranch: 'main' };
  const card: Card = {
    id: 'c1',
    title: 'Fix',
    column: 'review',
    started: true,
    repos: ['api'],
    branch: 'morvex/c1',
    baseByRepo: { api: 'ticket' },
    targetByRepo: { api: 'ticket' },
  };
  const fork = await cardDiff(card, record, 'fork', 'p1');
  assert.deepEqual(fork.files.map(diffFilePath).sort(), ['café b.txt', 'mine.txt']);
  assert.notEqual(fork.left, await gitOk(repo, 'rev-parse', 'ticket'));
  const top = await gitOk(tree, 'rev-parse', 'HEAD~1');
  assert.deepEqual((await cardDiff(card, record, { commit: top }, 'p1')).files.map(diffFilePath), ['mine.txt']);
  assert.deepEqual(
    (await cardCommits(card, record, 'p1')).map((c) => c.subject),
    ['mine', "Merge branch 'main' into morvex/c1"],
  );
});
