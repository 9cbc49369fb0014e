// The board store and the clean-up against the real native side through morvex-ctl: file operations, guarded git on
// real repos with a bare origin, and real tmux.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, beforeEach, test, type TestContext } from 'node:test';
import type { Host } from '../../../web/base/host';
import * as board from '../../../web/board/board';
import { deleteCard, lossList, resetCard, sweepLeftoverFolders } from '../../../web/board/cleanup';
import { liveOf, livesOf, resetLive, setLive } from '../../../web/board/live';
import { moveCard, stopAgent } from '../../../web/board/moves';
import { merging } from '../../../web/board/services/merging';
import { slots } from '../../../web/board/services/slots';
import type { ProjectRecord } from '../../../web/project/project';
import { useCtlHome } from '../../support/ctl-host';
import { gitOk, makeRepo, tempDir } from '../../support/host';
import { onNotice } from '../../support/notices';
import { resetServices } from '../../support/services';

const build = process.env.MORVEX_BUILD!;
// A tmux server of this file's own: other test files run theirs at the same time.
const tmuxDir = tempDir('morvex-tmux-');
const tmuxEnv = { ...process.env, TMUX_TMPDIR: tmuxDir };
const tmux = (...args: string[]) => spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { encoding: 'utf8', env: tmuxEnv });

beforeEach(() => {
  board.resetBoards();
  resetServices();
  resetLive();
});
after(() => void tmux('kill-server'));

/** A morvex-ctl on a fresh state root, on this file's tmux server, bound as the host (optionally wrapped); answers the state root. */
const withCtl = async (t: TestContext, wrap?: (h: Host) => Host) => (await useCtlHome(t, { env: { TMUX_TMPDIR: tmuxDir }, wrap })).root;

function writeBoard(root: string, project: string, tasks: board.Card[] | string): string {
  const folder = join(root, 'projects', project);
  mkdirSync(folder, { recursive: true });
  const path = join(folder, 'board.json');
  writeFileSync(path, typeof tasks === 'string' ? tasks : JSON.stringify({ version: 2, tasks }));
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: project.toUpperCase(), repos: [] }));
  return path;
}

const saved = (path: string) => JSON.parse(readFileSync(path, 'utf8')) as board.Board;

test('50 concurrent patches of a closed project all persist through the native writes', async (t) => {
  const root = await withCtl(t);
  const ids = Array.from({ length: 50 }, (_, i) => `c${i}`);
  const path = writeBoard(
    root,
    'p1',
    ids.map((id) => ({ id, title: id, column: 'backlog' })),
  );
  await Promise.all(ids.map((id) => board.patchCard('p1', id, { title: `${id}!`, started: true })));
  assert.deepEqual(
    saved(path).tasks.map((c) => c.title),
    ids.map((id) => `${id}!`),
  );
  assert.deepEqual(readdirSync(join(root, 'projects', 'p1')).sort(), ['board.json', 'project.json']);
});

test('two writes land in order when the first fails', async (t) => {
  let failNext = true;
  const root = await withCtl(t, (h) => ({
    ...h,
    writeText: async (path, text, options) => {
      if (failNext && path.endsWith('board.json')) {
        failNext = false;
        await new Promise((r) => setTimeout(r, 50));
        throw new Error('disk full');
      }
      return h.writeText(path, text, options);
    },
  }));
  const path = writeBoard(root, 'p1', [{ id: 'c1', title: 'old', column: 'backlog' }]);
  const first = board.writeBoard('p1', { version: 2, tasks: [{ id: 'c1', title: 'first', column: 'backlog' }] });
  const second = board.writeBoard('p1', { version: 2, tasks: [{ id: 'c1', title: 'second', column: 'backlog' }] });
  await assert.rejects(first, { message: 'disk full' });
  await second;
  assert.equal(saved(path).tasks[0]!.title, 'second');
  assert.deepEqual(readdirSync(join(root, 'projects', 'p1')).sort(), ['board.json', 'project.json']);
});

/** A project of two repos, each with a bare origin, and a started card with a worktree in each. */
async function cardWithWorktrees(root: string, repos: string[], extra: Partial<board.Card> = {}) {
  const records = [];
  for (const name of repos) {
    const path = await makeRepo(join(tempDir(), name));
    const origin = join(tempDir(), `${name}.git`);
    await gitOk(path, 'clone', '-q', '--bare', path, origin);
    await gitOk(path, 'remote', 'add', 'origin', origin);
    await gitOk(path, 'fetch', '-q', 'origin');
    records.push({ name, path, defaultBranch: 'main' });
  }
  const p: ProjectRecord = { id: 'p1', name: 'P', repos: records };
  const branch = 'morvex/c1-fix';
  for (const r of records) await gitOk(r.path, 'worktree', 'add', '-q', '-b', branch, join(root, 'projects', 'p1', 'work', 'c1', r.name), 'main');
  const path = writeBoard(root, 'p1', [
    { id: 'c1', title: 'Fix', column: 'approved', repos, branch, started: true, ranAt: '2025-01-01T00:00:00.000Z', ...extra },
  ]);
  setLive('p1', 'c1', { session: false, worktree: true });
  return { p, path, branch, wt: (repo: string) => join(root, 'projects', 'p1', 'work', 'c1', repo) };
}

/** A card marked merged in app whose branch holds one commit that reached neither a base nor a remote. */
async function cardWithUnpushedWork(root: string) {
  const made = await cardWithWorktrees(root, ['app'], { mergeStateByRepo: { app: 'merged' } });
  writeFileSync(join(made.wt('app'), 'work.txt'), 'unpushed\n');
  await gitOk(made.wt('app'), 'add', '.');
  await gitOk(made.wt('app'), '-c', 'user.name=T', '-c', 'user.email=t@example.com', 'commit', '-q', '-m', 'unpushed');
  return made;
}

const hasBranch = async (dir: string, branch: string) => (await gitOk(dir, 'branch', '--list', branch)) !== '';

test("Done removes the worktree and the card's action window and keeps the branch", async (t) => {
  const root = await withCtl(t);
  const { p, path, branch, wt } = await cardWithWorktrees(root, ['app']);
  tmux('new-session', '-d', '-s', 'morvex-actions', '-n', 'x-c1', 'sleep 300');
  tmux('new-window', '-d', '-t', 'morvex-actions:', '-n', 'x-c12', 'sleep 300');
  assert.equal(await moveCard(p, 'c1', 'done'), null);
  const c = saved(path).tasks[0]!;
  assert.equal(c.column, 'done');
  assert.equal(c.started, false);
  assert.equal(existsSync(wt('app')), false);
  assert.ok(await hasBranch(p.repos[0]!.path, branch));
  assert.equal(tmux('list-windows', '-t', '=morvex-actions', '-F', '#{window_name}').stdout, 'x-c12\n');
  tmux('kill-server');
});

test('two dirty repos refuse Done before anything is removed', async (t) => {
  const root = await withCtl(t);
  const { p, path, wt } = await cardWithWorktrees(root, ['app', 'lib']);
  writeFileSync(join(wt('app'), 'README.md'), 'changed\n');
  writeFileSync(join(wt('app'), 'new.txt'), 'new\n');
  writeFileSync(join(wt('lib'), 'other.txt'), 'new\n');
  const dialogs: string[] = [];
  merging.bind({ showUncommitted: (_, text) => void dialogs.push(text) });
  const text = '3 files uncommitted. Done removes the worktree.';
  assert.equal(await moveCard(p, 'c1', 'done'), text);
  assert.deepEqual(dialogs, ['app:\n M README.md\n?? new.txt\nlib:\n?? other.txt']);
  const c = saved(path).tasks[0]!;
  assert.equal(c.column, 'approved');
  assert.equal(c.doneRefused, text);
  assert.ok(existsSync(join(wt('app'), 'new.txt')) && existsSync(join(wt('lib'), 'other.txt')));
});

test('reset stops at a branch git will not delete and leaves the card as it was', async (t) => {
  const root = await withCtl(t);
  const { p, path, branch } = await cardWithUnpushedWork(root);
  const before = readFileSync(path, 'utf8');
  const got = await resetCard(p, 'c1');
  assert.equal(
    got,
    `Could not reset the card: Still has ${branch} in app: The branch '${branch}' is not fully merged. ` +
      'It holds work that reached neither a base nor a remote, so the card is the last thing pointing at it. ' +
      'Merge it, push it, or drop it with git branch -D, then reset the card again.',
  );
  assert.equal(readFileSync(path, 'utf8'), before);
  assert.ok(await hasBranch(p.repos[0]!.path, branch));
});

test('delete stops at an unmerged branch, lists what dropping it loses, then drops it and deletes', async (t) => {
  const root = await withCtl(t);
  const { p, path, branch } = await cardWithUnpushedWork(root);
  const problems: [string, string, unknown][] = [];
  onNotice((n) => void problems.push([n.task!, n.text, { unmerged: n.unmerged }]));
  const text = await deleteCard(p, 'c1');
  assert.equal(
    text,
    `Still has ${branch} in app: The branch '${branch}' is not fully merged. ` +
      'It holds work that reached neither a base nor a remote, so the card is the last thing pointing at it. ' +
      'Merge it, push it, or drop it with git branch -D, then delete the card again.',
  );
  assert.deepEqual(problems, [['c1', text, { unmerged: ['app'] }]]);
  assert.deepEqual(
    saved(path).tasks.map((c) => c.id),
    ['c1'],
  );

  const card = saved(path).tasks[0]!;
  const sha = await gitOk(p.repos[0]!.path, 'log', '-1', '--format=%h', branch);
  assert.equal(await lossList(p, card, ['app']), `app loses 1 commit:\n  ${sha} unpushed`);
  await gitOk(p.repos[0]!.path, 'merge', '-q', '--ff-only', branch);
  assert.equal(await lossList(p, card, ['app']), 'app: no commits past where it landed');
  await gitOk(p.repos[0]!.path, 'reset', '-q', '--hard', 'HEAD~1');
  await assert.rejects(lossList(p, { ...card, targetByRepo: { app: 'no-such' } }, ['app']), /^Error: Could not list the commits: /);

  assert.equal(await deleteCard(p, 'c1', ['app']), null);
  assert.deepEqual(saved(path).tasks, []);
  assert.equal(await hasBranch(p.repos[0]!.path, branch), false);
});

test('Stop agent ends the session, marks the card stopped where it stands and lets waiting cards start', async (t) => {
  const root = await withCtl(t);
  const { p, path } = await cardWithWorktrees(root, ['app'], { column: 'development' });
  tmux('new-session', '-d', '-s', 'morvex-c1', 'sleep 300');
  let waited = 0;
  slots.bind({ startWaiting: async () => void waited++ });
  assert.equal(await stopAgent(p, 'c1'), null);
  const c = saved(path).tasks[0]!;
  assert.deepEqual([c.column, c.stopped], ['development', true]);
  assert.equal(tmux('has-session', '-t', '=morvex-c1').status, 1);
  const live = liveOf(p.id, 'c1');
  assert.deepEqual([live.session, live.sub], [false, 'gone']);
  assert.equal(waited, 1);
  tmux('kill-server');
});

test('reset of a card that ran leaves a fresh Backlog card at the top of Backlog', async (t) => {
  const root = await withCtl(t);
  const { p, path, branch, wt } = await cardWithWorktrees(root, ['app'], { ticket: 'T-1', gateBlocked: 'x' });
  const tasks = saved(path).tasks;
  writeFileSync(path, JSON.stringify({ version: 2, tasks: [{ id: 'b1', title: 'B', column: 'backlog' }, ...tasks] }));
  mkdirSync(join(root, 'projects', 'p1', 'events'), { recursive: true });
  writeFileSync(join(root, 'projects', 'p1', 'events', 'c1.jsonl'), '{}\n');
  assert.equal(await resetCard(p, 'c1'), null);
  const [first, second] = saved(path).tasks;
  assert.equal(first!.id, 'c1');
  assert.equal(second!.id, 'b1');
  assert.deepEqual(
    Object.keys(first!).sort(),
    ['column', 'columnSince', 'id', 'lastActedAt', 'lastActor', 'moves', 'repos', 'ticket', 'title'].sort(),
  );
  assert.equal(first!.column, 'backlog');
  assert.equal(existsSync(wt('app')), false);
  assert.equal(await hasBranch(p.repos[0]!.path, branch), false);
  assert.equal(existsSync(join(root, 'projects', 'p1', 'events', 'c1.jsonl')), false);
  assert.equal(existsSync(join(root, 'projects', 'p1', 'work', 'c1')), false);
});

test('the launch sweep clears leftovers, holds real work, unlinks links and leaves an unreadable project alone', async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo(join(tempDir(), 'app'));
  const work = (project: string, card: string) => join(root, 'projects', project, 'work', card);
  writeBoard(root, 'p1', [
    { id: 'live', title: 'Live', column: 'backlog' },
    { id: 'held', title: 'Held one', column: 'done' },
  ]);
  writeFileSync(
    join(root, 'projects', 'p1', 'project.json'),
    JSON.stringify({ name: 'Alpha', repos: [{ name: 'app', path: repo }], actions: [{ name: 'Lint' }] }),
  );
  const actions = join(root, 'projects', 'p1', 'work', '_actions');
  mkdirSync(join(actions, 'lint', 'app'), { recursive: true });
  await gitOk(repo, 'worktree', 'add', '-q', '--detach', join(actions, 'old', 'app'), 'main');
  mkdirSync(join(actions, 'odd'), { recursive: true });
  writeFileSync(join(actions, 'odd', 'file.txt'), 'x');
  const corrupt = writeBoard(root, 'p2', '{"version":2,"tasks":null}');

  mkdirSync(work('p1', 'gone'), { recursive: true });
  writeFileSync(join(work('p1', 'gone'), '.prompt'), 'Fix it');
  writeFileSync(join(work('p1', 'gone'), '.setup-api'), '');
  const target = join(tempDir(), 'target');
  mkdirSync(target);
  writeFileSync(join(target, 'keep.txt'), 'keep');
  mkdirSync(join(work('p1', 'linked'), '_agent-1'), { recursive: true });
  symlinkSync(target, join(work('p1', 'linked'), 'ln'));
  writeFileSync(join(work('p1', 'linked'), '_agent-1', 'notes.md'), 'x');
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/held', join(work('p1', 'held'), 'app'), 'main');
  writeFileSync(join(work('p1', 'held'), 'app', 'dirty.txt'), 'x');
  mkdirSync(work('p1', 'live'), { recursive: true });
  writeFileSync(join(work('p1', 'live'), '.prompt'), 'mine');
  mkdirSync(work('p1', '-x'), { recursive: true });
  mkdirSync(work('p2', 'orphan'), { recursive: true });
  writeFileSync(join(work('p2', 'orphan'), '.prompt'), 'x');

  const sweep = await sweepLeftoverFolders(null, null);
  assert.equal(sweep.cleared, 2);
  assert.deepEqual(readdirSync(join(root, 'projects', 'p1', 'work')).sort(), ['-x', '_actions', 'held', 'live']);
  assert.ok(existsSync(join(target, 'keep.txt')));
  assert.equal(sweep.held.length, 1);
  assert.equal(sweep.held[0]!.name, '\u201cHeld one\u201d');
  assert.match(sweep.held[0]!.detail, /^Alpha · \d+(\.\d)? (bytes|KB) · uncommitted changes$/);
  assert.equal(sweep.held[0]!.dirty, true);
  assert.deepEqual(
    sweep.skipped.map((s) => s.replace(/:.*/s, '')),
    ['p2', '-x', '_actions/odd/file.txt'],
  );
  assert.equal(sweep.skipped[2], '_actions/odd/file.txt: not a worktree');
  assert.deepEqual(readdirSync(actions).sort(), ['lint', 'odd']);
  assert.match(sweep.skipped[0]!, /^p2: .*board\.json: its "tasks" is not a list\.$/);
  assert.equal(sweep.skipped[1], '-x: not a card id: -x');
  assert.ok(existsSync(join(work('p2', 'orphan'), '.prompt')));
  assert.equal(readFileSync(corrupt, 'utf8'), '{"version":2,"tasks":null}');
});

test('delete takes what the card owns, then the card, its place in startsAfter and the selection', async (t) => {
  const root = await withCtl(t);
  const { p, path, branch, wt } = await cardWithWorktrees(root, ['app']);
  const tasks = saved(path).tasks;
  const waiter = { id: 'w1', title: 'W', column: 'backlog', startsAfter: ['c1'] };
  writeFileSync(
    path,
    JSON.stringify({
      version: 2,
      selected: 'c1',
      tasks: [...tasks, waiter, { id: 'w2', title: 'W2', column: 'backlog', startsAfter: ['c1', 'w1'] }],
    }),
  );
  let waited = 0;
  slots.bind({ startWaiting: async () => void waited++ });
  setLive(p.id, 'c1', { session: true });
  assert.equal(await deleteCard(p, 'c1'), null);
  assert.equal(livesOf(p.id).has('c1'), false, 'the live state goes with the card');
  const b = saved(path);
  assert.deepEqual(
    b.tasks.map((c) => [c.id, c.startsAfter]),
    [
      ['w1', undefined],
      ['w2', ['w1']],
    ],
  );
  assert.equal(b.selected, undefined);
  assert.equal(waited, 1);
  assert.equal(existsSync(wt('app')), false);
  assert.equal(await hasBranch(p.repos[0]!.path, branch), false);
});
