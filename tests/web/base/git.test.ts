import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';
import * as git from '../../../web/base/git';
import { gitDirect, gitOk, makeRepo, tempDir, useTempHome } from '../../support/host';

test('the four calling forms', async () => {
  await useTempHome({ commands: { git_run: gitDirect } });
  const repo = await makeRepo();
  assert.equal((await git.runGit(repo, ['rev-parse', '--abbrev-ref', 'HEAD'])).stdout, 'main\n');
  assert.equal(await git.gitOutput(repo, ['rev-parse', '--abbrev-ref', 'HEAD']), 'main');
  assert.equal(await git.gitSucceeds(repo, ['rev-parse', '--verify', 'main']), true);
  assert.equal(await git.gitSucceeds(repo, ['rev-parse', '--verify', 'nope']), false);

  const args = ['rev-parse', '--verify', 'nope'];
  await assert.rejects(git.gitOutput(repo, args), { message: `git -C ${repo} rev-parse --verify nope exited 128\nfatal: Needed a single revision` });
  assert.equal(await git.gitOutputOr(repo, args, (e) => e.includes('single revision')), null);
  await assert.rejects(
    git.gitOutputOr(repo, args, () => false),
    /exited 128/,
  );
});

test('the failure text ends with the code and a line feed when git said nothing', () => {
  assert.equal(
    git.gitFailure('/r', ['merge-base', '--is-ancestor', 'a', 'b'], { code: 1, stdout: '', stderr: '' }),
    'git -C /r merge-base --is-ancestor a b exited 1\n',
  );
  assert.equal(git.gitFailure('/r', ['x'], { code: 2, stdout: '', stderr: '  boom \n' }), 'git -C /r x exited 2\nboom');
});

test('a refusal of git_run reaches every form as it came', async () => {
  const refusal = 'git log is not one the app runs';
  const { host } = await useTempHome({ commands: { git_run: () => Promise.reject(refusal) } });
  for (const call of [git.runGit, git.gitOutput, git.gitSucceeds, (d: string, a: string[]) => git.gitOutputOr(d, a, () => true)]) {
    await assert.rejects(call('/r', ['log']), (e) => e === refusal);
  }
  assert.deepEqual(host.calls.at(-1), { cmd: 'git_run', args: { dir: '/r', args: ['log'] } });
});

test('worktree list parsing', () => {
  const cases: [string, string, git.Worktree[]][] = [
    [
      'main, a branch, detached and prunable, no trailing blank line',
      'worktree /r\nHEAD 1111\nbranch refs/heads/main\n\nworktree /w/a\nHEAD 2222\nbranch refs/heads/morvex/a-x\n\nworktree /w/b\nHEAD 3333\ndetached\nprunable gitdir file points to non-existent location',
      [
        { path: '/r', branch: 'refs/heads/main', prunable: false },
        { path: '/w/a', branch: 'refs/heads/morvex/a-x', prunable: false },
        { path: '/w/b', branch: null, prunable: true },
      ],
    ],
    ['bare prunable line, trailing blank line', 'worktree /w/c\nHEAD 4\ndetached\nprunable\n\n', [{ path: '/w/c', branch: null, prunable: true }]],
    ['a path with spaces', 'worktree /w/with space\nbare\n', [{ path: '/w/with space', branch: null, prunable: false }]],
    ['nothing', '', []],
  ];
  for (const [what, text, want] of cases) assert.deepEqual(git.parseWorktrees(text), want, what);
});

test('worktrees of a real repo; an empty list when git fails', async () => {
  await useTempHome({ commands: { git_run: gitDirect } });
  const repo = await makeRepo();
  const wt = join(tempDir(), 'wt');
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'feature', wt);
  const list = await git.worktrees(repo);
  assert.deepEqual(
    list.map((w) => [w.branch, w.prunable]),
    [
      ['refs/heads/main', false],
      ['refs/heads/feature', false],
    ],
  );
  assert.deepEqual(await git.worktrees(join(repo, 'missing')), []);
});

test('fetchOrigin, fetchedWithin and baseRef', async () => {
  let clock = 1_000_000;
  const gits: string[] = [];
  await useTempHome({ commands: { git_run: (args) => (gits.push((args.args as string[])[0]!), gitDirect(args)) }, now: () => clock });
  const origin = tempDir('morvex-origin-');
  await gitOk(origin, 'init', '-q', '--bare', '-b', 'main');
  const repo = await makeRepo();

  // No origin: nothing is fetched or remembered.
  assert.equal(await git.fetchOrigin(repo), null);
  assert.equal(git.fetchedWithin(repo, 60_000), false);
  assert.equal(await git.baseRef(repo, 'main'), 'main');

  await gitOk(repo, 'remote', 'add', 'origin', origin);
  await gitOk(repo, 'push', '-q', 'origin', 'main');
  const ran = await git.fetchOrigin(repo);
  assert.equal(ran?.code, 0);
  assert.equal(git.fetchedWithin(repo, 5 * 60_000), true);
  clock += 5 * 60_000;
  assert.equal(git.fetchedWithin(repo, 5 * 60_000), false);
  assert.equal(git.fetchedWithin(repo + '/', 5 * 60_000), false, 'remembered per folder text');

  // origin holds the local branch: origin's copy is the base.
  assert.equal(await git.baseRef(repo, 'main'), 'refs/remotes/origin/main');
  // A local commit origin does not have: the branch as given.
  await gitOk(repo, 'commit', '-q', '--allow-empty', '-m', 'local');
  assert.equal(await git.baseRef(repo, 'main'), 'main');

  // A folder seen with origin fetches at once: the remotes are not asked for again.
  gits.length = 0;
  assert.equal((await git.fetchOrigin(repo))?.code, 0);
  assert.deepEqual(gits, ['fetch']);

  // A fetch that fails still counts as a fetch.
  await gitOk(repo, 'remote', 'set-url', 'origin', join(origin, 'gone'));
  const failed = await git.fetchOrigin(repo);
  assert.notEqual(failed?.code, 0);
  assert.equal(git.fetchedWithin(repo, 1000), true);

  // origin removed since it was seen: its failed fetch looks again and answers none.
  await gitOk(repo, 'remote', 'remove', 'origin');
  assert.equal(await git.fetchOrigin(repo), null);
  assert.equal(await git.fetchOrigin(repo), null);
});
