// The repo checks and the card start's git and set-up steps through morvex-ctl: every git call passes the native
// guard, set-up runs in the native runner, and Claude Code's settings are read through the file plug-in.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, test } from 'node:test';
import { setHost } from '../../../web/base/host';
import { resolveHome } from '../../../web/base/paths';
import * as cs from '../../../web/engine/cardStart';
import * as rc from '../../../web/sessions/repoChecks';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { sandbox } from '../../support/sandbox';

const box = sandbox({ prefix: 'mvx-checks-', env: { GIT_CONFIG_NOSYSTEM: '1' }, gitUser: { name: 'ada lovelace byron', email: 'a@example.com' } });
const { dir: root, env } = box;
const ctl = new Ctl(env);
after(async () => {
  await ctl.close();
  box.cleanup();
});
const git = (dir: string, ...args: string[]) => execFileSync('git', ['-C', dir, ...args], { env, encoding: 'utf8' }).trim();

test('repo checks, worktrees, checkouts and set-up through the native side', async () => {
  setHost(ctlHost(ctl));
  const state = await resolveHome();
  mkdirSync(join(state, 'projects', 'p1'), { recursive: true });

  assert.deepEqual(await rc.checkRepo(join(root, 'gone')), { ok: false, problem: 'No such directory.' });
  mkdirSync(join(root, 'plain'));
  assert.deepEqual(await rc.checkRepo(join(root, 'plain')), {
    ok: false,
    problem: 'Not a git repository.',
    fix: 'git init && git commit --allow-empty -m init',
  });
  git(root, 'init', '-q', '-b', 'main', join(root, 'empty'));
  assert.deepEqual(await rc.checkRepo(join(root, 'empty')), {
    ok: false,
    problem: 'No commits yet. A worktree branches from a commit.',
    fix: 'git commit --allow-empty -m init',
  });

  // A repo made by init_repo under the home folder, named with "~"; origin without HEAD, only "master".
  const repo = join(box.home, 'api');
  mkdirSync(repo);
  git(repo, 'init', '-q', '-b', 'master');
  await rc.initRepo('~/api');
  assert.equal(git(repo, 'rev-list', '--count', 'HEAD'), '1');
  git(root, 'init', '-q', '--bare', join(root, 'origin.git'));
  git(repo, 'remote', 'add', 'origin', join(root, 'origin.git'));
  git(repo, 'push', '-q', 'origin', 'master');
  git(repo, 'fetch', '-q', 'origin');
  assert.deepEqual(await rc.checkRepo(' ~/api '), { ok: true, repo, base: 'master' });
  git(repo, 'branch', 'morvex/c9-old');
  assert.deepEqual(await rc.recentBranches(repo), ['master']);
  assert.equal(await rc.userInitials(repo), 'AL');

  // Claude Code's settings in the temp home: a worktree under a trusted folder is trusted.
  writeFileSync(
    join(box.home, '.claude.json'),
    JSON.stringify({ hasCompletedOnboarding: true, projects: { [repo]: { hasTrustDialogAccepted: true } } }),
  );
  assert.equal(rc.isTrusted(await rc.claudeTrustedFolders(), join(repo, 'sub')), true);
  assert.equal(await rc.claudeOnboarded(), true);

  // Worktrees: a branch held elsewhere refuses, a stale holder is pruned, and with origin the base is fetched.
  const r = { name: 'api', path: repo, defaultBranch: 'master', setup: 'echo e1 >&2; exit 3' };
  const held = join(root, 'held');
  git(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1-fix', held);
  await assert.rejects(cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'master'), {
    message: `morvex/c1-fix is already checked out at ${held}, so this task cannot have it.`,
  });
  rmSync(held, { recursive: true });
  const wt = await cs.makeCardWorktree('p1', r, 'c1', 'morvex/c1-fix', 'master');
  assert.equal(wt, join(state, 'projects', 'p1', 'work', 'c1', 'api'));
  assert.equal(git(wt, 'symbolic-ref', '--short', 'HEAD'), 'morvex/c1-fix');
  rmSync(wt, { recursive: true });
  await cs.readdCardWorktree(repo, wt, 'morvex/c1-fix');
  assert.ok(existsSync(join(wt, '.git')));

  // Set-up in the native runner: the failure's text, and no marker.
  await assert.rejects(cs.runCardSetup('p1', 'api', 'c1', r.setup), {
    message:
      'api: `echo e1 >&2; exit 3` exited non-zero, so nothing was started.\n\ne1\n\nThe worktree is on disk. Fix it or the command, then try again.',
  });
  assert.equal(existsSync(join(state, 'projects', 'p1', 'work', 'c1', '.setup-api')), false);
  await cs.runCardSetup('p1', 'api', 'c1', 'true');
  assert.equal(readFileSync(join(state, 'projects', 'p1', 'work', 'c1', '.setup-api'), 'utf8'), 'true\n');

  // The project's checkouts: made, moved back after a commit lands, and made anew when their folder went.
  await cs.resetProjectCheckouts('p1', [r]);
  const checkout = join(state, 'projects', 'p1', 'work', '_project', '_repos', 'api');
  writeFileSync(join(repo, 'b.txt'), 'b\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'second');
  await cs.resetProjectCheckouts('p1', [r]);
  assert.equal(git(checkout, 'rev-parse', 'HEAD'), git(repo, 'rev-parse', 'master'));
  rmSync(checkout, { recursive: true });
  await cs.resetProjectCheckouts('p1', [r]);
  assert.equal(git(checkout, 'rev-parse', 'HEAD'), git(repo, 'rev-parse', 'master'));
});
