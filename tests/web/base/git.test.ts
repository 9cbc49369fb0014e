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

test('what the runner is given for each kind of call, in a repo with pins and in a folder of none', async () => {
  const given: { dir: string; args: string[] }[] = [];
  await useTempHome({
    commands: { git_run: async (a) => (given.push({ dir: String(a.dir), args: a.args as string[] }), { code: 0, stdout: '', stderr: '' }) },
  });
  const pins: git.RepoPins = { origin: 'https://example.com/r.git', hooks: '/state/hooks/p1/r' };
  git.bindRepoPins((dir) => (dir === '/r' ? pins : dir === '/bare' ? { ...pins, origin: null } : null));
  const hooks = ['-c', 'core.hooksPath=/state/hooks/p1/r'];
  const cases: { what: string; call: () => Promise<unknown>; want: { dir: string; args: string[] }[] }[] = [
    { what: 'a read', call: () => git.runGit('/r', ['status']), want: [{ dir: '/r', args: [...hooks, 'status'] }] },
    { what: 'a folder of no repo', call: () => git.runGit('/elsewhere', ['status']), want: [{ dir: '/elsewhere', args: ['status'] }] },
    {
      what: 'a pruning fetch',
      call: () => git.fetchOrigin('/r'),
      want: [
        {
          dir: '/r',
          args: [
            ...hooks,
            'fetch',
            '--prune',
            '--upload-pack=git-upload-pack',
            '--end-of-options',
            pins.origin!,
            '+refs/heads/*:refs/remotes/origin/*',
          ],
        },
      ],
    },
    {
      what: 'a fetch that keeps gone branches',
      call: () => git.fetchOrigin('/r', false),
      want: [
        {
          dir: '/r',
          args: [...hooks, 'fetch', '--upload-pack=git-upload-pack', '--end-of-options', pins.origin!, '+refs/heads/*:refs/remotes/origin/*'],
        },
      ],
    },
    {
      what: "a push, then origin's copy of the branch read back",
      call: () => git.pushOrigin('/r', 'main'),
      want: [
        {
          dir: '/r',
          args: [...hooks, 'push', '--receive-pack=git-receive-pack', '--end-of-options', pins.origin!, 'refs/heads/main:refs/heads/main'],
        },
        {
          dir: '/r',
          args: [...hooks, 'fetch', '--upload-pack=git-upload-pack', '--end-of-options', pins.origin!, '+refs/heads/main:refs/remotes/origin/main'],
        },
      ],
    },
    {
      what: 'a push with a lease',
      call: () => git.pushOrigin('/r', 'b', 'abc123'),
      want: [
        {
          dir: '/r',
          args: [
            ...hooks,
            'push',
            '--receive-pack=git-receive-pack',
            '--force-with-lease=refs/heads/b:abc123',
            '--end-of-options',
            pins.origin!,
            'refs/heads/b:refs/heads/b',
          ],
        },
        {
          dir: '/r',
          args: [...hooks, 'fetch', '--upload-pack=git-upload-pack', '--end-of-options', pins.origin!, '+refs/heads/b:refs/remotes/origin/b'],
        },
      ],
    },
    { what: 'a fetch without an origin', call: () => git.fetchOrigin('/bare'), want: [] },
    { what: 'a push without an origin', call: () => git.pushOrigin('/bare', 'main'), want: [] },
  ];
  try {
    for (const c of cases) {
      given.length = 0;
      await c.call();
      assert.deepEqual(given, c.want, c.what);
    }
  } finally {
    git.bindRepoPins(() => null);
  }
});

test('fetchOrigin, fetchedWithin and baseRef on a real repo with its origin recorded', async () => {
  let clock = 1_000_000;
  await useTempHome({ commands: { git_run: gitDirect }, now: () => clock });
  const origin = tempDir('morvex-origin-');
  await gitOk(origin, 'init', '-q', '--bare', '-b', 'main');
  const repo = await makeRepo();
  let recorded: string | null = null;
  git.bindRepoPins((dir) => (dir === repo ? { origin: recorded, hooks: join(tempDir(), 'hooks') } : null));
  try {
    // No origin: nothing is fetched or remembered, even with a remote called origin in the config.
    await gitOk(repo, 'remote', 'add', 'origin', origin);
    assert.equal(await git.fetchOrigin(repo), null);
    assert.equal(git.fetchedWithin(repo, 60_000), false);
    assert.equal(await git.baseRef(repo, 'main'), 'main');

    recorded = origin;
    assert.equal((await git.pushOrigin(repo, 'main'))?.code, 0);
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

    // A fetch that fails still counts as a fetch.
    recorded = join(origin, 'gone');
    const failed = await git.fetchOrigin(repo);
    assert.notEqual(failed?.code, 0);
    assert.equal(git.fetchedWithin(repo, 1000), true);
  } finally {
    git.bindRepoPins(() => null);
  }
});
