// Repo checks on real repos in temp folders, with git's and Claude Code's home a temp folder too.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import * as rc from '../../../web/sessions/repoChecks';
import { git, gitDirect, gitOk, makeRepo, tempDir, useTempHome } from '../../support/host';

// git reads its user settings from this home, and finds no system file.
const home = tempDir('morvex-home-');
process.env.HOME = home;
process.env.GIT_CONFIG_NOSYSTEM = '1';

const setUp = () => useTempHome({ home, commands: { git_run: gitDirect } });

test('expand_home: "~" alone or before "/" is the home folder; "~user" is left alone', async () => {
  await setUp();
  const cases: [string, string][] = [
    ['~', home],
    ['  ~/src/app ', `${home}/src/app`],
    ['~/', `${home}/`],
    ['~user/x', '~user/x'],
    ['/abs/~/x', '/abs/~/x'],
    ['rel', 'rel'],
  ];
  for (const [given, want] of cases) assert.equal(await rc.expandHome(given), want, given);
});

test('check_repo: each problem with its fix, and a usable repo with its base', async () => {
  await setUp();
  const missing = join(tempDir(), 'gone');
  assert.deepEqual(await rc.checkRepo(missing), { ok: false, problem: 'No such directory.' });
  const plain = tempDir('morvex-plain-');
  assert.deepEqual(await rc.checkRepo(plain), { ok: false, problem: 'Not a git repository.', fix: 'git init && git commit --allow-empty -m init' });
  const empty = tempDir('morvex-empty-');
  await gitOk(empty, 'init', '-q', '-b', 'trunk');
  assert.deepEqual(await rc.checkRepo(empty), {
    ok: false,
    problem: 'No commits yet. A worktree branches from a commit.',
    fix: 'git commit --allow-empty -m init',
  });

  const repo = await makeRepo();
  mkdirSync(join(repo, 'sub'));
  // A folder inside the work tree names the top folder; "~/" paths are looked up under the home folder.
  assert.deepEqual(await rc.checkRepo(join(repo, 'sub')), { ok: true, repo, base: 'main' });
  const underHome = await makeRepo(join(home, 'code', 'app'));
  assert.deepEqual(await rc.checkRepo('~/code/app'), { ok: true, repo: underHome, base: 'main' });
});

test('default_branch: origin HEAD first; without it main or master; then the current branch', async () => {
  await setUp();
  // An origin without a HEAD reference and a repo with only "master".
  const origin = tempDir('morvex-origin-');
  await gitOk(origin, 'init', '-q', '--bare');
  const repo = await makeRepo();
  await gitOk(repo, 'branch', '-m', 'main', 'master');
  await gitOk(repo, 'remote', 'add', 'origin', origin);
  await gitOk(repo, 'push', '-q', 'origin', 'master');
  await gitOk(repo, 'fetch', '-q', 'origin');
  assert.equal((await git(repo, ['symbolic-ref', 'refs/remotes/origin/HEAD'])).code !== 0, true);
  assert.equal(await rc.defaultBranch(repo), 'master');

  await gitOk(repo, 'branch', 'develop');
  await gitOk(repo, 'push', '-q', 'origin', 'develop');
  await gitOk(repo, 'fetch', '-q', 'origin');
  await gitOk(repo, 'symbolic-ref', 'refs/remotes/origin/HEAD', 'refs/remotes/origin/develop');
  assert.equal(await rc.defaultBranch(repo), 'develop');

  const other = await makeRepo();
  await gitOk(other, 'branch', '-m', 'main', 'work');
  assert.equal(await rc.defaultBranch(other), 'work');
});

test('recent_branches: newest first, never a card branch; none outside a repo', async () => {
  await setUp();
  const repo = await makeRepo();
  await gitOk(repo, 'branch', 'morvex/c1-fix-login');
  await gitOk(repo, 'checkout', '-q', '-b', 'feature');
  writeFileSync(join(repo, 'f.txt'), 'f\n');
  await gitOk(repo, 'add', '.');
  await gitOk(repo, '-c', 'committer.date=2030-01-01T00:00:00Z', 'commit', '-q', '-m', 'later', '--date', '2030-01-01T00:00:00Z');
  const branches = await rc.recentBranches(repo);
  assert.equal(branches[0], 'feature');
  assert.deepEqual([...branches].sort(), ['feature', 'main']);
  assert.deepEqual(await rc.recentBranches(tempDir()), []);
});

test('user_initials: the first letters of the first two words', async () => {
  await setUp();
  const repo = await makeRepo();
  const cases: [string | null, string][] = [
    ['ada lovelace byron', 'AL'],
    ['grace', 'G'],
    ['  émile   zola ', 'ÉZ'],
    [null, ''],
  ];
  for (const [name, want] of cases) {
    if (name === null) await gitOk(repo, 'config', '--unset', 'user.name');
    else await gitOk(repo, 'config', 'user.name', name);
    assert.equal(await rc.userInitials(repo), want, String(name));
  }
});

test('init_repo makes one empty commit; a missing identity reads as what to set', async () => {
  await setUp();
  const folder = tempDir('morvex-init-');
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tname = Tester\n\temail = t@example.com\n');
  try {
    await rc.initRepo(folder);
  } finally {
    writeFileSync(join(home, '.gitconfig'), '');
  }
  assert.equal(await gitOk(folder, 'rev-list', '--count', 'HEAD'), '1');
  assert.equal((await rc.checkRepo(folder)).ok, true);

  // No identity, and none guessed from the machine.
  writeFileSync(join(home, '.gitconfig'), '[user]\n\tuseConfigOnly = true\n');
  const anonymous = tempDir('morvex-anon-');
  let error: unknown = null;
  try {
    await rc.initRepo(anonymous).catch((e) => (error = e));
  } finally {
    writeFileSync(join(home, '.gitconfig'), '');
  }
  assert.ok(error, 'a commit without an identity fails');
  assert.equal(rc.gitErrorText(error), 'git has no user.name or user.email, so it cannot commit. Set both and try again.');
  assert.equal(rc.gitErrorText(new Error('boom')), 'boom');
});

test("Claude Code's settings: trusted folders and those below them, onboarding, a broken file", async () => {
  await setUp();
  const file = join(home, '.claude.json');
  assert.deepEqual(await rc.claudeTrustedFolders(), new Set());
  assert.equal(await rc.claudeOnboarded(), false);
  writeFileSync(
    file,
    JSON.stringify({
      hasCompletedOnboarding: true,
      projects: { '/src': { hasTrustDialogAccepted: true }, '/src/app/wt': { hasTrustDialogAccepted: false }, '/other': {} },
    }),
  );
  const trusted = await rc.claudeTrustedFolders();
  assert.deepEqual(trusted, new Set(['/src']));
  assert.equal(await rc.claudeOnboarded(), true);
  // A child of a trusted folder is trusted even when its own entry says otherwise.
  const cases: [string, boolean][] = [
    ['/src', true],
    ['/src/', true],
    ['/src/app/wt', true],
    ['/srcx', false],
    ['/other', false],
    ['/', false],
  ];
  for (const [folder, want] of cases) assert.equal(rc.isTrusted(trusted, folder), want, folder);
  assert.equal(rc.isTrusted(new Set(['/']), '/anything'), true);

  writeFileSync(file, '{"projects": ');
  await assert.rejects(rc.claudeTrustedFolders(), (e: Error) => e.message.startsWith(`${file}: `));
  await assert.rejects(rc.claudeOnboarded());
});

test('repo_path: the path of the repo the card names first', () => {
  const repos = [
    { name: 'api', path: '/r/api' },
    { name: 'web', path: '/r/web' },
  ];
  assert.equal(rc.repoPath(repos, ['web', 'api']), '/r/web');
  assert.equal(rc.repoPath(repos, ['gone']), null);
  assert.equal(rc.repoPath(repos, []), null);
  assert.equal(rc.repoPath(repos, undefined), null);
});
