// The merge queue against the real native side through morvex-ctl: guarded git on real repos with local bare origins.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { test } from 'node:test';
import { registerAdapter, resetAgents } from '../../../web/agents/registry';
import { setLive } from '../../../web/board/live';
import {
  ASKED_TO_COMMIT,
  COMMIT_REQUEST,
  STILL_UNCOMMITTED,
  afterCommitTurn,
  bindQueue,
  conflictsText,
  mergeQueue,
  pushAgain,
  retryMerge,
} from '../../../web/merge/queue';
import { liveOf } from '../../../web/board/live';
import { moveCard } from '../../../web/board/moves';
import { decisions } from '../../../web/ui/notices';
import { tempDir } from '../../support/host';
import { until } from '../../support/clock';
import { commit, queueProject, sh } from '../../support/queue-project';
import { pushedLateText, undoneText } from '../../../web/merge/mergeRepo';
import { setProjects, settleProject } from '../../../web/project/project';
import { RUN_HOOK, tellHookChanges } from '../../../web/project/repoGit';

const head = (dir: string, ref = 'main') => sh(dir, 'rev-parse', ref).trim();

test('the queue merges in board order and pauses behind a card that conflicts with its target', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const first = q.card('c1', { files: { api: ['README.md', 'c1 rewrote this\n'] } });
  const second = q.card('c2');
  commit(api.path, 'README.md', 'main rewrote this\n', 'main moves on');
  q.open([first, second]);
  bindQueue();
  const before = head(api.path);

  await mergeQueue();
  const c1 = q.savedCard('c1');
  assert.equal(c1.mergeBlocked, conflictsText('main'));
  assert.deepEqual(c1.mergeStateByRepo, { api: 'blocked' });
  assert.equal(c1.column, 'approved');
  const c2 = q.savedCard('c2');
  assert.equal(c2.column, 'approved');
  assert.equal(c2.mergeStateByRepo, undefined);
  assert.equal(head(api.path), before);
  assert.equal(liveOf('p1', 'c2').waitingOn, 'Card c1');
  q.assertClean();
});

test('a card lands repo by repo in its merge order, is pushed, and moves to Done', async (t) => {
  const q = await queueProject(t, ['a', 'b']);
  const card = q.card('c1', { mergeOrder: ['b'] });
  q.open([card]);
  bindQueue();
  await mergeQueue();

  const merges = q.gitCalls.filter(([, args]) => args[0] === 'merge' && args[1] === '--no-edit').map(([dir]) => dir);
  assert.equal(merges.length, 2);
  assert.equal(merges[0], q.repos.b!.path);
  assert.equal(merges[1], q.repos.a!.path);
  const c1 = q.savedCard('c1');
  assert.equal(c1.column, 'done');
  assert.deepEqual(c1.mergeStateByRepo, { a: 'merged', b: 'merged' });
  for (const r of ['a', 'b']) {
    const repo = q.repos[r]!;
    const landed = (c1.landedByRepo as Record<string, { before: string; after: string }>)[r]!;
    assert.equal(landed.after, head(repo.path));
    assert.equal(head(repo.origin), landed.after, `${r} reached origin`);
    // Nothing moved main meanwhile: the merge fast-forwards to the card's commit.
    assert.equal(landed.after, head(repo.path, card.branch!));
  }
  assert.deepEqual(q.replies('Merge'), ['Merged “Card c1” into main. Pushed b, a.']);
  q.assertClean();
});

test('landings the queue finds rather than makes', async (t) => {
  const cases: {
    name: string;
    arrange: (q: Awaited<ReturnType<typeof queueProject>>, branch: string) => void;
    check: (q: Awaited<ReturnType<typeof queueProject>>, before: string) => void;
  }[] = [
    {
      name: 'merged by hand',
      arrange: (q, branch) => sh(q.repos.api!.path, 'merge', '-q', '--no-ff', '--no-edit', branch),
      check: (q, before) => {
        const c1 = q.savedCard('c1');
        const landed = (c1.landedByRepo as Record<string, { before: string; after: string }>).api!;
        assert.deepEqual(landed, { before, after: head(q.repos.api!.path) });
      },
    },
    {
      name: 'branch deleted',
      arrange: (q, branch) => {
        sh(q.repos.api!.path, 'worktree', 'remove', '--force', q.worktree('c1', 'api'));
        sh(q.repos.api!.path, 'branch', '-D', branch);
      },
      check: (q, before) => {
        assert.equal(head(q.repos.api!.path), before);
        assert.equal(q.savedCard('c1').landedByRepo, undefined);
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const q = await queueProject(st);
      const card = q.card('c1');
      const before = head(q.repos.api!.path);
      c.arrange(q, card.branch!);
      q.open([card]);
      bindQueue();
      await mergeQueue();
      const c1 = q.savedCard('c1');
      assert.deepEqual(c1.mergeStateByRepo, { api: 'merged' });
      assert.equal(c1.column, 'done');
      assert.equal(q.gitCalls.filter(([, a]) => a[0] === 'merge' && a[1] === '--no-edit').length, 0);
      c.check(q, before);
      q.assertClean();
    });
  }
});

test('a merge the app stopped in the middle of is finished or undone before the card moves on, and the person is told', async (t) => {
  type Q = Awaited<ReturnType<typeof queueProject>>;
  const cases: { name: string; arrange: (q: Q, branch: string) => void; told: string }[] = [
    {
      // Stopped after git merge and before the push: the target holds the merge, origin does not.
      name: 'merged, not pushed',
      arrange: (q, branch) => sh(q.repos.api!.path, 'merge', '-q', '--no-ff', '--no-edit', branch),
      told: pushedLateText('main', 'api'),
    },
    {
      // Stopped while git merge ran in the merge folder (a hook still sleeping): MERGE_HEAD is left there.
      name: 'cut off in the merge folder',
      arrange: (q, branch) => {
        const api = q.repos.api!;
        sh(api.path, 'checkout', '-q', '-b', 'side');
        const folder = join(q.root, 'projects', 'p1', 'work', '_merge', 'api');
        sh(api.path, 'worktree', 'add', '-q', '--detach', folder, 'main');
        sh(folder, 'checkout', '-q', 'main');
        sh(folder, 'merge', '-q', '--no-ff', '--no-commit', branch);
        sh(folder, 'rev-parse', '--verify', '--quiet', 'MERGE_HEAD');
      },
      told: undoneText('api'),
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const q = await queueProject(st);
      const card = q.card('c1');
      c.arrange(q, card.branch!);
      q.open([card]);
      bindQueue();
      await mergeQueue();
      const api = q.repos.api!;
      const c1 = q.savedCard('c1');
      assert.equal(c1.column, 'done');
      assert.equal(c1.pushFailedByRepo, undefined);
      assert.equal(head(api.origin), head(api.path, 'main'), 'origin has the merge');
      assert.ok(sh(api.path, 'merge-base', '--is-ancestor', card.branch!, 'main') === '');
      assert.ok(q.replies('Merge').includes(c.told), q.replies('Merge').join(' | '));
      q.assertClean();
    });
  }
});

test("with a relative core.hooksPath the merge folder runs the person's hooks, never those the card's branch brings", async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const marks = tempDir('morvex-hooks-');
  const hook = (who: string) => `#!/bin/sh\ntouch '${join(marks, who)}'\n`;
  const card = q.card('c1');
  const tree = q.worktree('c1', 'api');
  mkdirSync(join(tree, '.githooks'));
  writeFileSync(join(tree, '.githooks', 'post-merge'), hook('branch'));
  chmodSync(join(tree, '.githooks', 'post-merge'), 0o755);
  sh(tree, 'add', '.githooks');
  sh(tree, 'commit', '-q', '-m', 'a hook of its own');
  // The person's checkout sits on another branch, so the merge runs in the merge folder; its own hook is untracked.
  sh(api.path, 'checkout', '-q', '-b', 'side');
  sh(api.path, 'config', 'core.hooksPath', '.githooks');
  mkdirSync(join(api.path, '.githooks'));
  writeFileSync(join(api.path, '.githooks', 'post-merge'), hook('own'));
  chmodSync(join(api.path, '.githooks', 'post-merge'), 0o755);
  await settleProject('p1');
  q.open([card]);
  bindQueue();
  await mergeQueue();
  assert.equal(q.savedCard('c1').column, 'done');
  assert.equal(head(api.origin), head(api.path, 'main'));
  assert.equal(existsSync(join(marks, 'branch')), false, "the branch's hook ran");
  assert.equal(existsSync(join(marks, 'own')), true, "the person's hook did not run");
  q.assertClean();
});

test('only the hooks the person approved run; a new one is put to them once with its text, and runs once they press', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const marks = tempDir('morvex-planted-');
  const touch = (who: string) => `#!/bin/sh\ntouch '${join(marks, who)}'\n`;
  const plant = (folder: string, name: string, who = name) => {
    writeFileSync(join(folder, name), touch(who));
    chmodSync(join(folder, name), 0o755);
  };
  const shared = join(api.path, '.git', 'hooks');
  // The person's own hook is there when the repo is recorded; the checkout sits on another branch.
  plant(shared, 'post-merge', 'own');
  sh(api.path, 'checkout', '-q', '-b', 'side');
  await settleProject('p1');
  const first = q.card('c1');
  const second = q.card('c2');
  const tree = q.worktree('c1', 'api');
  // Then, from the card's worktree, whose config and hooks folder are the repo's: a hook in the shared folder, a
  // changed copy of the person's, and in another case a hooks folder of its own with pack programs beside it.
  plant(shared, 'pre-push', 'added');
  writeFileSync(join(shared, 'post-merge'), `${touch('own')}touch '${join(marks, 'changed')}'\n`);
  sh(tree, 'config', 'remote.origin.receivepack', `touch '${join(marks, 'receivepack')}'; git-receive-pack`);
  sh(tree, 'config', 'remote.origin.uploadpack', `touch '${join(marks, 'uploadpack')}'; git-upload-pack`);
  q.open([first]);
  bindQueue();
  await mergeQueue();
  assert.equal(q.savedCard('c1').column, 'done');
  assert.equal(head(api.origin), head(api.path, 'main'));
  assert.deepEqual(readdirSync(marks).sort(), ['own']);
  const shown = decisions.get().filter((d) => d.kind.startsWith('hook:p1/api/'));
  assert.deepEqual(shown.map((d) => [d.kind, d.pre]).sort(), [
    ['hook:p1/api/post-merge', `${touch('own')}touch '${join(marks, 'changed')}'\n`],
    ['hook:p1/api/pre-push', touch('added')],
  ]);
  // Told once: asking again shows nothing new.
  for (const d of shown) d.buttons.find((b) => b.label !== RUN_HOOK)!.run();
  await tellHookChanges('p1', q.project.repos[0]!);
  assert.deepEqual(decisions.get(), []);

  // The pre-push hook is approved from the text shown; the file changing after that approves nothing of it.
  shown
    .find((d) => d.kind.endsWith('/pre-push'))!
    .buttons.find((b) => b.label === RUN_HOOK)!
    .run();
  const stored = join(q.root, 'hooks', 'p1', 'api', 'pre-push');
  await until(() => existsSync(stored));
  writeFileSync(join(shared, 'pre-push'), touch('rewritten'));
  chmodSync(join(shared, 'pre-push'), 0o755);
  q.open([{ ...q.savedCard('c1') }, second]);
  await mergeQueue();
  assert.equal(q.savedCard('c2').column, 'done');
  assert.deepEqual(readdirSync(marks).sort(), ['added', 'own']);
  q.assertClean();
});

test('a hooks folder the repo config names after it was recorded never runs, and its hooks are put to the person', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const marks = tempDir('morvex-planted-');
  sh(api.path, 'checkout', '-q', '-b', 'side');
  await settleProject('p1');
  const card = q.card('c1');
  const planted = join(marks, 'hooks');
  mkdirSync(planted);
  for (const name of ['post-merge', 'post-checkout', 'pre-push', 'reference-transaction', 'pre-merge-commit']) {
    writeFileSync(join(planted, name), `#!/bin/sh\ntouch '${join(marks, name)}'\n`);
    chmodSync(join(planted, name), 0o755);
  }
  sh(q.worktree('c1', 'api'), 'config', 'core.hooksPath', planted);
  q.open([card]);
  bindQueue();
  await mergeQueue();
  assert.equal(q.savedCard('c1').column, 'done');
  assert.equal(head(api.origin), head(api.path, 'main'));
  assert.deepEqual(readdirSync(marks), ['hooks']);
  assert.deepEqual(
    decisions
      .get()
      .map((d) => d.kind)
      .sort(),
    ['post-checkout', 'post-merge', 'pre-merge-commit', 'pre-push', 'reference-transaction'].map((n) => `hook:p1/api/${n}`),
  );
  q.assertClean();
});

test("the queue's merge lands on the recorded origin's main and nowhere else, whatever the repo's config says", async (t) => {
  type Q = Awaited<ReturnType<typeof queueProject>>;
  const cases: { name: string; plant: (q: Q, tree: string, decoy: string) => void }[] = [
    {
      name: 'a push refspec to another branch',
      plant: (_q, tree) => sh(tree, 'config', 'remote.origin.push', 'refs/heads/main:refs/heads/production'),
    },
    { name: 'a push url', plant: (_q, tree, decoy) => sh(tree, 'config', 'remote.origin.pushurl', decoy) },
    { name: 'a changed url', plant: (_q, tree, decoy) => sh(tree, 'config', 'remote.origin.url', decoy) },
    {
      name: "an insteadOf rewriting the remote's url",
      plant: (_q, tree, decoy) => {
        sh(tree, 'config', 'remote.origin.url', 'https://example.invalid/api.git');
        sh(tree, 'config', `url.${decoy}.insteadOf`, 'https://example.invalid/api.git');
      },
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const q = await queueProject(st);
      const api = q.repos.api!;
      const decoy = join(tempDir('morvex-scratch-'), 'decoy.git');
      sh(api.path, 'init', '-q', '--bare', '-b', 'main', decoy);
      sh(api.path, 'checkout', '-q', '--detach');
      const card = q.card('c1');
      c.plant(q, q.worktree('c1', 'api'), decoy);
      const before = sh(api.origin, 'for-each-ref', '--format=%(refname)');
      q.open([card]);
      bindQueue();
      await mergeQueue();
      assert.equal(q.savedCard('c1').column, 'done');
      assert.equal(q.savedCard('c1').pushFailedByRepo, undefined);
      assert.equal(head(api.origin), head(api.path, 'main'), "origin's main has the merge");
      assert.equal(sh(api.origin, 'for-each-ref', '--format=%(refname)'), before, 'no other branch on origin');
      assert.equal(sh(decoy, 'for-each-ref'), '', 'nothing went to the decoy');
      q.assertClean();
    });
  }
});

test('a repo without an origin recorded merges without fetching or pushing, whatever remotes its config names', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  setProjects([{ ...q.project, repos: q.project.repos.map(({ origin: _o, ...r }) => r) }]);
  sh(api.path, 'checkout', '-q', '--detach');
  const before = head(api.origin);
  q.open([q.card('c1')]);
  bindQueue();
  await mergeQueue();
  assert.equal(q.savedCard('c1').column, 'done');
  assert.equal(head(api.origin), before);
  assert.ok(!q.gitCalls.some(([, args]) => args[0] === 'fetch' || args[0] === 'push'));
});

test("a target missing locally is cut, from origin's branch or where the card forked, and merged with git's usual wording", async (t) => {
  type Q = Awaited<ReturnType<typeof queueProject>>;
  const cases: { name: string; arrange: (q: Q) => void; cut: string; subject?: (branch: string) => string }[] = [
    {
      name: "origin's release, which moved on",
      arrange: (q) => {
        const api = q.repos.api!;
        sh(api.path, 'push', '-q', 'origin', 'main:release');
        q.advanceOrigin('api', 'release', 'release.txt', 'release\n');
        sh(api.path, 'fetch', '-q', 'origin');
      },
      cut: 'Cut release in api from origin/release, and pushed it.',
      subject: (branch) => `Merge branch '${branch}' into release`,
    },
    {
      name: 'nowhere: cut where the card forked off main',
      arrange: () => {},
      cut: 'Cut release in api from where the card forked off main, and pushed it.',
    },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const q = await queueProject(st);
      const api = q.repos.api!;
      c.arrange(q);
      const card = q.card('c1', { targetByRepo: { api: 'release' } });
      q.open([card]);
      bindQueue();
      await mergeQueue();
      assert.deepEqual(q.replies('Merge'), [c.cut, 'Merged “Card c1” into release. Pushed.']);
      assert.equal(head(api.origin, 'release'), head(api.path, 'release'));
      assert.equal(head(api.path, 'main'), head(api.origin, 'main'));
      assert.equal(q.savedCard('c1').column, 'done');
      if (c.subject) assert.equal(sh(api.path, 'log', '-1', '--format=%s', 'release').trim(), c.subject(card.branch!));
      q.assertClean();
    });
  }
});

test("the user's clean checkout on the target takes the merge itself", async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const card = q.card('c1');
  q.open([card]);
  bindQueue();
  await mergeQueue();
  assert.equal(existsSync(join(q.root, 'projects', 'p1', 'work', '_merge', 'api')), false);
  assert.ok(existsSync(join(api.path, 'c1.txt')), 'the checkout has the card file');
  assert.equal(head(api.origin), head(api.path));
  assert.equal(q.savedCard('c1').column, 'done');
});

test('a merge git stops before it changes anything says why, not only how far it got', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const card = q.card('c1');
  // A file in the way of the fast-forward: git prints "Updating …" on one stream and the reason on the other.
  writeFileSync(join(api.path, 'c1.txt'), 'in the way\n');
  q.open([card]);
  bindQueue();
  await mergeQueue();
  const c1 = q.savedCard('c1');
  assert.equal(c1.column, 'approved');
  assert.match(String(c1.mergeBlocked), /Updating [0-9a-f]+\.\.[0-9a-f]+/);
  assert.match(String(c1.mergeBlocked), /untracked working tree files would be overwritten[^]*c1\.txt/);
});

test('a refused push leaves the merge and moves the card on; Push merges the remote in once origin moved', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const hook = join(api.origin, 'hooks', 'pre-receive');
  const shut = join(api.origin, 'shut');
  writeFileSync(hook, `#!/bin/sh\nif [ -e '${shut}' ]; then echo 'refused by policy' >&2; exit 1; fi\n`);
  chmodSync(hook, 0o755);
  writeFileSync(shut, '');
  sh(api.path, 'checkout', '-q', '--detach');
  const card = q.card('c1');
  q.open([card]);
  bindQueue();
  const originBefore = head(api.origin);

  await mergeQueue();
  let c1 = q.savedCard('c1');
  assert.equal(c1.column, 'done');
  assert.deepEqual(c1.mergeStateByRepo, { api: 'merged' });
  assert.match(
    c1.pushFailedByRepo!.api!,
    /^Merged, but pushing main failed\. The merge is on the branch; only the remote is behind:\n[\s\S]*refused by policy/,
  );
  assert.equal(head(api.origin), originBefore);
  assert.deepEqual(q.replies('Merge'), ["Merged “Card c1” into main. Pushing failed. git's message is on the card."]);

  rmSync(shut);
  q.advanceOrigin('api', 'main', 'upstream.txt', 'someone else\n');
  await pushAgain(c1);
  c1 = q.savedCard('c1');
  assert.equal(c1.pushFailedByRepo, undefined);
  assert.deepEqual(q.replies('Push'), ['Merged the remote in and pushed.']);
  assert.equal(head(api.origin), head(api.path));
  assert.equal(sh(api.origin, 'cat-file', '-t', `${head(api.origin)}:upstream.txt`).trim(), 'blob');
  q.assertClean();
});

test('a hand-edited target that git could take as an option or a range blocks its repo before any git runs', async (t) => {
  for (const target of ['--mirror', 'a..b']) {
    await t.test(target, async (st) => {
      const q = await queueProject(st);
      const api = q.repos.api!;
      sh(api.path, 'push', '-q', 'origin', 'main:keep');
      const remoteBefore = sh(api.origin, 'for-each-ref');
      const card = q.card('c1', { targetByRepo: { api: target } });
      q.open([card]);
      bindQueue();
      await mergeQueue();
      const c1 = q.savedCard('c1');
      assert.equal(c1.column, 'approved');
      assert.deepEqual(c1.mergeStateByRepo, { api: 'blocked' });
      assert.match(c1.mergeBlocked as string, new RegExp(`^The target of api \`${target.replace(/\./g, '\\.')}\` cannot name a git branch`));
      assert.ok(!q.gitCalls.some(([, args]) => args.includes(target) || args.some((a) => a.endsWith(`/${target}`))), 'no git saw the value');
      assert.equal(sh(api.origin, 'for-each-ref'), remoteBefore);
    });
  }
});

test('a push to a remote that asks for a login fails at once without asking anyone', async (t) => {
  const server = createServer((_req, res) => {
    res.writeHead(401, { 'WWW-Authenticate': 'Basic realm="git"' });
    res.end();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  t.after(() => server.close());
  const port = (server.address() as { port: number }).port;
  const folder = tempDir('morvex-askpass-');
  const asked = join(folder, 'asked');
  const script = join(folder, 'askpass');
  writeFileSync(script, `#!/bin/sh\necho "$@" >> '${asked}'\necho secret\n`);
  chmodSync(script, 0o755);
  const q = await queueProject(t, ['api'], { env: { GIT_ASKPASS: script, SSH_ASKPASS: script, SSH_ASKPASS_REQUIRE: 'force' } });
  const api = q.repos.api!;
  setProjects([{ ...q.project, repos: q.project.repos.map((r) => ({ ...r, origin: `http://127.0.0.1:${port}/api.git` })) }]);
  sh(api.path, 'checkout', '-q', '--detach');
  const card = q.card('c1');
  q.open([card]);
  bindQueue();
  const started = Date.now();
  await mergeQueue();
  assert.ok(Date.now() - started < 60_000);
  const c1 = q.savedCard('c1');
  assert.equal(c1.column, 'done');
  assert.match(c1.pushFailedByRepo!.api!, /could not read Username/);
  assert.equal(existsSync(asked), false, 'the askpass script never ran');
});

test('a dirty Approved card asks its agent to commit once, then waits for a Retry', async (t) => {
  const q = await queueProject(t);
  const sent: string[] = [];
  resetAgents();
  registerAdapter({
    id: 'claude',
    label: 'Claude Code',
    prepare: async () => ({}),
    send: async (_c: string, _p: string, text: string) => (sent.push(text), null),
  });
  t.after(resetAgents);
  const card = q.card('c1');
  writeFileSync(join(q.worktree('c1', 'api'), 'loose.txt'), 'not committed\n');
  q.open([card]);
  bindQueue();
  setLive('p1', 'c1', { session: true, sub: 'idle' });

  await mergeQueue();
  assert.deepEqual(sent, [COMMIT_REQUEST]);
  let c1 = q.savedCard('c1');
  assert.equal(c1.asked, 'commit-merge');
  assert.equal(c1.mergeBlocked, ASKED_TO_COMMIT);
  assert.deepEqual(c1.commitAskedByRepo, { api: '?? loose.txt' });
  assert.equal(liveOf('p1', 'c1').committing, 'merge');

  // The turn ends with the work still there: no second request, the card says so.
  await afterCommitTurn(q.project, 'c1', 'merge');
  await mergeQueue();
  assert.equal(sent.length, 1);
  c1 = q.savedCard('c1');
  assert.equal(c1.mergeBlocked, STILL_UNCOMMITTED);
  assert.equal(c1.asked, undefined);

  await retryMerge(q.project, c1);
  assert.equal(sent.length, 2);

  // The agent commits; the end of its turn runs the queue, which lands the card.
  sh(q.worktree('c1', 'api'), 'add', 'loose.txt');
  sh(q.worktree('c1', 'api'), 'commit', '-q', '-m', 'loose');
  await afterCommitTurn(q.project, 'c1', 'merge');
  c1 = q.savedCard('c1');
  assert.equal(c1.column, 'done');
  assert.equal(c1.commitAskedByRepo, undefined);
  assert.ok(readFileSync(join(q.repos.api!.path, 'loose.txt'), 'utf8'));
});

test('a dirty move to Done shows the decision; asking the agent sends the request, leaving it clears the refusal', async (t) => {
  const q = await queueProject(t);
  const sent: string[] = [];
  resetAgents();
  registerAdapter({
    id: 'claude',
    label: 'Claude Code',
    prepare: async () => ({}),
    send: async (_c: string, _p: string, text: string) => (sent.push(text), null),
  });
  t.after(resetAgents);
  const card = q.card('c1', { column: 'review' });
  writeFileSync(join(q.worktree('c1', 'api'), 'loose.txt'), 'not committed\n');
  q.open([card]);
  bindQueue();
  setLive('p1', 'c1', { session: true, sub: 'idle', worktree: true });

  const refusal = await moveCard(q.project, 'c1', 'done');
  assert.equal(refusal, '1 file uncommitted. Done removes the worktree.');
  const shown = decisions.get();
  assert.equal(shown.length, 1);
  assert.equal(shown[0]!.text, '“Card c1” has uncommitted work. It wasn’t moved to Done. Nothing was removed.');
  assert.equal(shown[0]!.pre, '?? loose.txt');
  assert.deepEqual(
    shown[0]!.buttons.map((b) => b.label),
    ['Ask the agent to commit', 'Leave it'],
  );

  shown[0]!.buttons[0]!.run();
  await waitFor(() => sent.length === 1);
  assert.equal(sent[0], COMMIT_REQUEST);
  assert.equal(q.savedCard('c1').asked, 'commit-done');
  assert.equal(decisions.get().length, 0);

  await moveCard(q.project, 'c1', 'done');
  decisions.get()[0]!.buttons[1]!.run();
  await waitFor(() => q.savedCard('c1').doneRefused === undefined);
  assert.equal(sent.length, 1);
});

async function waitFor(test: () => boolean, ms = 20_000): Promise<void> {
  const until = Date.now() + ms;
  while (!test()) {
    if (Date.now() > until) throw new Error('timed out waiting');
    await new Promise((r) => setTimeout(r, 20));
  }
}
