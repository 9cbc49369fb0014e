// Keeping a card current against real repos through morvex-ctl: staleness seen through the ref watches, the Rebase
// press, a conflicting rebase handed to the agent, and taking a card's branch over and back.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { registerAdapter, resetAgents } from '../../../web/agents/registry';
import { followGitFacts } from '../../../web/merge/gitFacts';
import { liveOf, setLive } from '../../../web/board/live';
import { bindQueue } from '../../../web/merge/queue';
import { STILL_CONFLICTS, afterRebaseTurn, bindRebase, rebaseCard } from '../../../web/merge/rebase';
import { notOursText, sendBack, takeOver } from '../../../web/merge/takeover';
import { commit, queueProject, sh } from '../../support/queue-project';

async function waitFor(what: string, test: () => boolean, ms = 30_000): Promise<void> {
  const until = Date.now() + ms;
  while (!test()) {
    if (Date.now() > until) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

test("commits on the user's main show as behind through the ref watch", async (t) => {
  const q = await queueProject(t);
  const stop = followGitFacts();
  t.after(stop);
  q.open([q.card('c1', { column: 'development' })]);
  await waitFor('the first refresh', () => liveOf('p1', 'c1').behind === 0);
  for (let i = 1; i <= 3; i++) commit(q.repos.api!.path, `main-${i}.txt`, `${i}\n`);
  await waitFor('behind 3', () => liveOf('p1', 'c1').behind === 3);
  assert.equal(liveOf('p1', 'c1').conflicts, false);
});

test('Rebase catches the card up with its remote-tracked base, and hands a conflict to the agent', async (t) => {
  const cases = [
    { name: 'clean', conflict: false },
    { name: 'conflicting', conflict: true },
  ];
  for (const c of cases) {
    await t.test(c.name, async (st) => {
      const q = await queueProject(st);
      const sent: string[] = [];
      resetAgents();
      registerAdapter({
        id: 'claude',
        label: 'Claude Code',
        prepare: async () => ({}),
        send: async (_c: string, _p: string, text: string) => (sent.push(text), null),
      });
      st.after(resetAgents);
      const card = q.card('c1', { column: 'review', files: { api: ['README.md', 'the card says\n'] } });
      for (let i = 1; i <= 3; i++) q.advanceOrigin('api', 'main', c.conflict && i === 2 ? 'README.md' : `up-${i}.txt`, `upstream ${i}\n`);
      q.open([card]);
      bindQueue();
      bindRebase();
      setLive('p1', 'c1', { session: true, sub: 'idle' });
      const tipBefore = sh(q.repos.api!.path, 'rev-parse', card.branch!).trim();

      await rebaseCard(card);
      const wt = q.worktree('c1', 'api');
      assert.equal(sh(wt, 'status', '--porcelain'), '');
      q.assertClean();
      if (!c.conflict) {
        assert.deepEqual(q.replies('Rebase'), ['Rebased onto origin/main: 3 commits.']);
        assert.equal(sh(wt, 'rev-list', '--count', 'HEAD..origin/main').trim(), '0');
        assert.equal(liveOf('p1', 'c1').behind, 0);
        assert.equal(sent.length, 0);
        return;
      }
      assert.equal(sh(q.repos.api!.path, 'rev-parse', card.branch!).trim(), tipBefore);
      assert.equal(q.savedCard('c1').asked, 'rebase');
      assert.equal(liveOf('p1', 'c1').rebasing, true);
      assert.equal(sent.length, 1);
      const [lead, detail, tail] = sent[0]!.split('\n\n');
      assert.equal(lead, 'This branch no longer rebases cleanly onto api/origin/main:');
      const lines = detail!.split('\n');
      assert.ok(lines.length >= 1 && lines.length <= 6, detail);
      assert.match(detail!, /CONFLICT|conflict/);
      assert.ok(tail!.startsWith('Rebase onto api/origin/main and resolve the conflicts'));

      // The agent's turn ends with the branch unchanged: it still conflicts. Once resolved, the card is quiet.
      await afterRebaseTurn(q.project, 'c1');
      assert.equal(q.savedCard('c1').asked, undefined);
      assert.deepEqual(q.problems.slice(-1), [STILL_CONFLICTS]);
      sh(wt, 'rebase', '-q', '-X', 'theirs', 'origin/main');
      const shown = q.problems.length;
      await afterRebaseTurn(q.project, 'c1');
      assert.equal(q.problems.length, shown);
      assert.equal(liveOf('p1', 'c1').rebasing, undefined);
    });
  }
});

test('Branch and check out refuses a name the user already had, and moves nothing', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const card = q.card('c1', { column: 'review' });
  const unrelated = sh(api.path, 'commit-tree', '4b825dc642cb6eb9a060e54bf8d69288fbee4904', '-m', 'mine').trim();
  sh(api.path, 'branch', 'work', unrelated);
  q.open([card]);
  await takeOver(card);
  assert.deepEqual(q.problems, [notOursText('work', 'api')]);
  assert.equal(sh(api.path, 'rev-parse', 'work').trim(), unrelated);
  assert.equal(sh(api.path, 'symbolic-ref', '--short', 'HEAD').trim(), 'main');
});

test('Branch and check out cuts the short name and checks it out; Send back brings new commits to the card', async (t) => {
  const q = await queueProject(t);
  const api = q.repos.api!;
  const card = q.card('c1', { column: 'review' });
  q.open([card]);
  await takeOver(card);
  assert.deepEqual(q.problems, []);
  assert.deepEqual(q.replies('Branch and check out'), ["work has the card's commits and is checked out."]);
  assert.equal(sh(api.path, 'symbolic-ref', '--short', 'HEAD').trim(), 'work');
  assert.ok(existsSync(join(api.path, 'c1.txt')));

  await sendBack(card);
  assert.deepEqual(q.problems, ['work has no commits that morvex/c1-work does not. Nothing to send back.']);
  q.problems.length = 0;

  commit(api.path, 'mine.txt', 'mine\n');
  writeFileSync(join(api.path, 'README.md'), 'dirty\n');
  await sendBack(card);
  assert.match(q.problems[0]!, /^Your checkout has uncommitted changes to tracked files:\n M README.md\n/);
  q.problems.length = 0;
  sh(api.path, 'checkout', '--', 'README.md');

  await sendBack(card);
  assert.deepEqual(q.problems, []);
  assert.deepEqual(q.replies('Send back to the card'), ["morvex/c1-work now has work's commits. The agent was not told."]);
  assert.ok(existsSync(join(q.worktree('c1', 'api'), 'mine.txt')));
});
