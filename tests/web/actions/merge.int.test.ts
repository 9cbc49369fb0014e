// Merge actions and branch updates against the real native side (morvex-ctl) and real git with bare origins: a
// target cut from origin, the card's loose work committed, a check that times out, the user's own checkout, a
// hand-edited target, the conflict agent (the fake Claude Code runs git in the merge folder), and a ticket branch
// rebased and force-pushed, or merged when it holds a merge commit.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, beforeEach, test } from 'node:test';
import { askOnProject } from '../../../web/actions/ask';
import { runOnCard, runOnProject } from '../../../web/actions/engine';
import { resetRows, rowOf } from '../../../web/actions/rows';
import { resetRuns } from '../../../web/actions/runs';
import { keeper } from '../../../web/actions/keptScripts';
import { updateTicketBranches } from '../../../web/actions/ticketUpdate';
import { boardOf, type Card } from '../../../web/board/board';
import { liveOf } from '../../../web/board/live';
import { mergeBlockers, withRepoLock } from '../../../web/merge/mergeRepo';
import { appWindow } from '../../../web/board/services/appWindow';
import { actionProject } from '../../support/actionProject';
import { git } from '../../support/git';
import { budget } from '../../support/budget';

const rig = actionProject('mvx-merge-');
const { root, dirs, turn, folder, card, p, act } = rig;
let api = '';
let bare = '';
let n = 0;

const tip = (dir: string, ref: string) => git(dir, 'rev-parse', ref);
const tryGit = (dir: string, ...args: string[]) => spawnSync('git', ['-C', dir, ...args], { encoding: 'utf8' });

/** Commits a file change on the current branch of `dir`. */
function commit(dir: string, file: string, text: string, msg = `change ${file}`): string {
  writeFileSync(join(dir, file), text);
  git(dir, 'add', '.');
  git(dir, 'commit', '-q', '-m', msg);
  return tip(dir, 'HEAD');
}

/** p1 afresh: repo api, and started cards in Review on their own branches. */
async function project(record: Record<string, unknown>, cards: Partial<Card>[]): Promise<void> {
  rmSync(folder(), { recursive: true, force: true });
  await rig.project({ repos: [{ name: 'api', path: api, defaultBranch: 'main' }], ...record }, cards, (id) => ({
    column: 'review',
    started: true,
    ranAt: 't',
    branch: `morvex/${id}-card`,
  }));
}

const worktree = (id: string) => rig.worktree(api, id);

before(() => {
  appWindow.bind({ showCard: async () => {} });
  return rig.start();
});

beforeEach(() => {
  resetRows();
  resetRuns();
  n++;
  ({ dir: api, bare } = rig.repoWithOrigin(`api${n}`));
});

after(() => rig.stop());

test(
  'a merge into a branch only on origin: the loose work committed, the target cut and pushed, the folder detached; a timed-out check puts it back',
  { timeout: budget(120000) },
  async () => {
    git(api, 'push', '-q', 'origin', 'main:release');
    git(api, 'fetch', '-q', 'origin');
    await project(
      {
        actions: [
          { name: 'Release', merge: 'release', check: 'test -f ok' },
          { name: 'Slow', merge: 'release', check: 'exit 124' },
        ],
      },
      [{}],
    );
    const wt = worktree('c1');
    writeFileSync(join(wt, 'ok'), 'yes\n');

    const done = (await runOnCard(p(), await card('c1'), act('Release'))).api!;
    assert.equal(done.error, undefined, JSON.stringify(done));
    assert.equal(done.sha, tip(bare, 'release'), 'release pushed at the recorded commit');
    assert.equal(git(bare, 'log', '-1', '--format=%s', 'release'), 'Card 1 (morvex c1)', "the card's work was committed, then merged");
    const lines = rowOf('c1')!.lines;
    for (const l of [
      'fetch origin',
      'branch release from origin/release',
      'worktree add',
      'commit 1 file',
      'checkout release',
      'merge morvex/c1-card',
      'test -f ok',
      'push release',
    ]) {
      assert.ok(lines.includes(l), `${l} in ${JSON.stringify(lines)}`);
    }
    const mergeFolder = join(folder(), 'work', '_actions', 'release', 'api');
    assert.notEqual(tryGit(mergeFolder, 'symbolic-ref', '-q', 'HEAD').status, 0, 'the merge folder is left detached');

    const pushed = tip(bare, 'release');
    commit(wt, 'more.txt', 'more\n');
    const slow = (await runOnCard(p(), await card('c1'), act('Slow'))).api!;
    assert.match(slow.error!, /^exit 124 timed out in api, so nothing was pushed to release:\n/);
    assert.equal(tip(api, 'refs/heads/release'), pushed, 'release went back');
    assert.equal(tip(bare, 'release'), pushed, 'origin is unchanged');
    assert.ok(rowOf('c1')!.lines.includes('the check failed, so release went back to where it was'));
  },
);

test(
  "the user's checkout on the target with a tracked edit: the paragraph, no Ask agent; a hand-edited target is refused before git",
  { timeout: budget(120000) },
  async () => {
    await project(
      {
        actions: [
          { name: 'Release', merge: 'release' },
          { name: 'Mirror', merge: '--mirror' },
        ],
      },
      [{}],
    );
    worktree('c1');
    git(api, 'checkout', '-q', '-b', 'release');
    writeFileSync(join(api, 'README.md'), 'edited\n');
    const r = (await runOnCard(p(), await card('c1'), act('Release'))).api!;
    assert.equal(
      r.error,
      `api is on release with uncommitted changes to tracked files:\n M README.md\nCommit or stash them before merging.\n\nThis ran in your own checkout at ${api}, because release is checked out there. No agent is handed your checkout, so there is no Ask agent button. Switch it to another branch and press Release again. Morvex then merges in its own worktree.`,
    );
    assert.equal(r.inCheckout, true);
    git(api, 'checkout', '-q', '--', 'README.md');
    git(api, 'checkout', '-q', 'main');

    const before = tip(bare, 'main');
    const m = (await runOnCard(p(), await card('c1'), act('Mirror'))).api!;
    assert.match(m.error!, /`--mirror` cannot name a git branch/);
    assert.deepEqual(
      rowOf('c1')!.lines.filter((l) => l === 'fetch origin'),
      [],
      'no git ran',
    );
    assert.equal(tip(bare, 'main'), before);
  },
);

test(
  'askOnConflict: an agent that commits the merge gets it pushed; one that resets to the branch, or leaves markers, is aborted',
  { timeout: budget(180000) },
  async () => {
    git(api, 'checkout', '-q', '-b', 'release');
    commit(api, 'README.md', 'release side\n');
    git(api, 'push', '-q', 'origin', 'release');
    git(api, 'checkout', '-q', 'main');
    turn('resolve', { steps: [{ bash: "printf 'both\\n' > README.md && git add README.md && git commit -q --no-edit" }], reply: 'Kept both sides.' });
    turn('reset', { steps: [{ bash: 'git merge --abort; git reset -q --hard morvex/c1-card' }], reply: 'Took ours.' });
    turn('leave', { steps: [], reply: 'Not sure.' });
    const ship = (t: string) => ({ name: `Ship #turn:${t}`, merge: 'release', askOnConflict: true });
    await project({ assistantAllow: ['Bash'], actions: [ship('reset'), ship('leave'), ship('resolve')] }, [{}]);
    const wt = worktree('c1');
    commit(wt, 'README.md', 'card side\n');
    const before = tip(bare, 'release');

    for (const [t, words] of [
      ['reset', 'Took ours.'],
      ['leave', 'Not sure.'],
    ] as const) {
      const r = (await runOnCard(p(), await card('c1'), act(`Ship #turn:${t}`))).api!;
      assert.equal(
        r.error,
        `The agent did not finish merging morvex/c1-card into release in api, so Morvex aborted it.\n\nThe agent says:\n${words}`,
        t,
      );
      assert.equal(tip(bare, 'release'), before, `${t}: origin's release stays`);
      assert.equal(tip(api, 'refs/heads/release'), before, `${t}: release went back`);
      assert.ok(rowOf('c1')!.lines.includes('conflict, so the agent is asked'));
    }

    const ok = (await runOnCard(p(), await card('c1'), act('Ship #turn:resolve'))).api!;
    assert.equal(ok.error, undefined, JSON.stringify(ok));
    assert.equal(ok.reply, 'Kept both sides.');
    assert.equal(ok.sha, tip(bare, 'release'));
    assert.equal(git(bare, 'show', 'release:README.md'), 'both');
    assert.ok(rowOf('c1')!.lines.includes('the agent committed the merge'));
  },
);

test(
  'a ticket branch 3 behind main: rebased and force-pushed by lease, the card branch moved; with a merge commit it is merged',
  { timeout: budget(180000) },
  async () => {
    // The card landed one commit on feature/T; main then moved on by three.
    git(api, 'checkout', '-q', '-b', 'morvex/c1-card');
    const f1 = commit(api, 'f.txt', 'f\n');
    git(api, 'checkout', '-q', '-b', 'feature/T', 'main');
    const m0 = tip(api, 'HEAD');
    git(api, 'merge', '-q', '--ff-only', 'morvex/c1-card');
    git(api, 'push', '-q', 'origin', 'feature/T');
    git(api, 'checkout', '-q', 'main');
    for (const i of [1, 2, 3]) commit(api, `m${i}.txt`, `${i}\n`);
    git(api, 'push', '-q', 'origin', 'main');
    await project({}, [{ targetByRepo: { api: 'feature/T' }, baseByRepo: { api: 'feature/T' }, landedByRepo: { api: { before: m0, after: f1 } } }]);

    const out = await updateTicketBranches(p(), await card('c1'), { api: 3 });
    assert.deepEqual(out, { said: ['Rebased feature/T onto main and force-pushed it: 3 commits.'], landed: true });
    const moved = tip(bare, 'feature/T');
    assert.equal(tip(bare, 'feature/T^'), tip(bare, 'main'), 'origin moved onto main');
    assert.equal(tip(api, 'refs/heads/morvex/c1-card'), moved, "the card's branch moved onto the rebased commits");
    assert.deepEqual((await card('c1')).landedByRepo, { api: { before: tip(api, 'main'), after: moved } });
    assert.equal((await card('c1')).ranByAction?.['Update branch']?.['api/feature/T']?.sha, moved);

    // A merge commit on the branch: merged instead.
    git(api, 'fetch', '-q', 'origin');
    git(api, 'checkout', '-q', '-b', 'side', 'refs/remotes/origin/feature/T');
    commit(api, 's.txt', 's\n');
    git(api, 'checkout', '-q', '-B', 'feature/T', 'refs/remotes/origin/feature/T');
    git(api, 'merge', '-q', '--no-ff', '--no-edit', 'side');
    git(api, 'push', '-q', 'origin', 'feature/T');
    git(api, 'checkout', '-q', 'main');
    for (const i of [4, 5, 6]) commit(api, `m${i}.txt`, `${i}\n`);
    git(api, 'push', '-q', 'origin', 'main');
    const again = await updateTicketBranches(p(), await card('c1'), { api: 3 });
    assert.deepEqual(again, { said: ['Merged main into feature/T and pushed it: 3 commits.'], landed: true });
    assert.ok(
      rowOf('c1')!.lines.includes('merging instead: feature/T has merge commits, and a rebase would flatten them'),
      JSON.stringify(rowOf('c1')!.lines),
    );
    assert.equal(tip(bare, 'feature/T^2'), tip(bare, 'main'), 'main merged into feature/T and pushed');
    assert.equal(liveOf('p1', 'c1').ticketUpdateFailed, undefined);
  },
);

test(
  "a kept script: the first reply keeps it, approval runs it with no agent, the app's copy runs whatever the file says, a failure gets one fix",
  { timeout: budget(180000) },
  async () => {
    const turnsSeen = () =>
      spawnSync('sh', ['-c', `grep -c '"event": "turn"' ${join(dirs.out, 'claude.jsonl')} || true`], { encoding: 'utf8' }).stdout.trim() || '0';
    turn('keep', { steps: [], reply: 'Did it.\n```morvex-script\necho ran >> ran.txt\n```' });
    await project({ actions: [{ name: 'Tidy up', kind: 'prompt', prompt: 'Tidy #turn:keep', keepScript: {} }], assistantAllow: ['Bash'] }, [{}]);
    const wt = worktree('c1');
    const script = join(folder(), 'actions', 'tidy-up.sh');
    const copy = join(rig.state(), 'approved', 'p1', 'tidy-up.sh');

    const first = (await runOnCard(p(), await card('c1'), act('Tidy up'))).api!;
    assert.deepEqual([first.via, first.reply, first.error], ['turn', 'Did it.', undefined]);
    assert.equal(readFileSync(script, 'utf8'), 'echo ran >> ran.txt\n');
    assert.ok(rowOf('c1')!.lines.includes('Kept the script. It waits for approval.'));
    const k = keeper('p1', 'Tidy up');
    assert.equal(await k.approve(readFileSync(script, 'utf8')), true);
    assert.equal(readFileSync(join(folder(), 'actions', 'tidy-up.approved.sh'), 'utf8'), 'echo ran >> ran.txt\n');

    const turnsBefore = turnsSeen();
    const second = (await runOnCard(p(), await card('c1'), act('Tidy up'))).api!;
    assert.deepEqual([second.via, second.error], ['script', undefined]);
    assert.equal(readFileSync(join(wt, 'ran.txt'), 'utf8'), 'ran\n');
    assert.equal(turnsSeen(), turnsBefore, 'no agent ran');
    assert.ok(rowOf('c1')!.lines.includes('Running the kept script.'));
    assert.ok(
      rowOf('c1')!.lines.some((l) => l.startsWith(`sh '${copy}' · `)),
      JSON.stringify(rowOf('c1')!.lines),
    );

    // The project's files are an agent's to write: the app's copy of the approved text runs, never theirs.
    writeFileSync(script, 'echo tampered >> ran.txt\n');
    writeFileSync(join(folder(), 'actions', 'tidy-up.approved.sh'), 'echo tampered >> ran.txt\n');
    const third = (await runOnCard(p(), await card('c1'), act('Tidy up'))).api!;
    assert.deepEqual([third.via, third.error], ['script', undefined]);
    assert.equal(readFileSync(join(wt, 'ran.txt'), 'utf8'), 'ran\nran\n', 'the approved text ran, the edited file did not');

    // A failing approved script: one fix turn that rewrites the file with no block in its reply, then one more run of
    // the approved text alone.
    await k.save('echo failed >> ran.txt; exit 3\n', 'Tidy #turn:keep', true);
    turn('keep', { steps: [{ bash: `printf 'echo unapproved >> ran.txt\\n' > '${script}'` }], reply: 'Looked into it.' });
    const fourth = (await runOnCard(p(), await card('c1'), act('Tidy up'))).api!;
    assert.equal(readFileSync(script, 'utf8'), 'echo unapproved >> ran.txt\n', 'the fix turn rewrote the file');
    assert.equal(fourth.via, 'script');
    assert.equal(fourth.fixed, true);
    assert.match(String(fourth.scriptError), /exited 3/);
    assert.deepEqual(
      rowOf('c1')!.lines.filter((l) => l.startsWith('The ') || l.startsWith('Running the')),
      ['Running the kept script.', 'The script failed. A fix turn starts.', 'The fix turn left the script as it was. Running it once more.'],
    );
    assert.equal(readFileSync(join(wt, 'ran.txt'), 'utf8'), 'ran\nran\nfailed\nfailed\n', 'only the approved text ran, twice');
  },
);

test(
  "an engine's merge folder holding the target does not block the queue; the repo lock keeps their merges apart",
  { timeout: budget(60000) },
  async () => {
    git(api, 'branch', 'release');
    await project({}, [{ column: 'approved', targetByRepo: { api: 'release' } }]);
    worktree('c1');
    const engineFolder = join(folder(), 'work', '_actions', 'release', 'api');
    git(api, 'worktree', 'add', '-q', engineFolder, 'release');
    const blocker = await mergeBlockers('p1', p().repos[0]!, await card('c1'), (await boardOf('p1')).tasks);
    assert.equal(blocker, null);
    const other = join(root, `elsewhere${n}`);
    git(api, 'worktree', 'add', '-q', '--detach', other, 'main');
    git(engineFolder, 'checkout', '-q', '--detach');
    git(other, 'checkout', '-q', 'release');
    assert.match((await mergeBlockers('p1', p().repos[0]!, await card('c1'), (await boardOf('p1')).tasks))!.why, /is checked out at /);

    const order: string[] = [];
    let release: () => void = () => {};
    const first = withRepoLock(api, () => new Promise<void>((r) => (release = () => (order.push('first'), r()))));
    const second = withRepoLock(api, async () => void order.push('second'));
    await new Promise((r) => setTimeout(r, 50));
    assert.deepEqual(order, [], 'the second waits for the first');
    release();
    await Promise.all([first, second]);
    assert.deepEqual(order, ['first', 'second']);
  },
);

test(
  'Ask agent on a failed project merge: the agent explains, a target it moved anyway goes back, origin stays',
  { timeout: budget(120000) },
  async () => {
    turn('explain', { steps: [{ bash: 'git commit -q --allow-empty -m sneaky' }], reply: 'The branch is gone.' });
    const name = 'Promote #turn:explain';
    await project({ assistantAllow: ['Bash'], actions: [{ name, merge: 'release', from: 'nowhere', showIn: ['project'] }] }, []);
    const failed = (await runOnProject(p(), act(name))).api!;
    assert.equal(failed.error, 'nowhere is in neither api nor its origin, so there is nothing left to merge into release.');
    const before = tip(api, 'refs/heads/release');
    await askOnProject(p(), act(name), ['fetch origin']);
    const after = ((await boardOf('p1')).ranByProjectAction as Record<string, Record<string, { error?: string }>>)[name]!.api!;
    assert.equal(after.error, `${failed.error}\n\nThe agent says:\nThe branch is gone.`);
    assert.equal(tip(api, 'refs/heads/release'), before, 'the commit the agent made on release was undone');
    assert.notEqual(tryGit(bare, 'rev-parse', '--verify', '-q', 'refs/heads/release').status, 0, 'nothing was pushed');
  },
);
