// Projects and bring-up against the real native side through morvex-ctl: real git repos, real tmux, real files.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, beforeEach, test, type TestContext } from 'node:test';
import { host, setHost } from '../../../web/base/host';
import { resolveHome, setCurrentProject } from '../../../web/base/paths';
import { resetBoards } from '../../../web/board/board';
import { liveOf } from '../../../web/board/live';
import { deleteProject, initAndAdd, INIT_NOTICE, startNewProject, folderDialogService, projectHookService } from '../../../web/frame/projects';
import { releaseChats } from '../../../web/assistant/conversations';
import { refreshAssistantWorktrees, refreshCheckouts } from '../../../web/assistant/checkouts';
import { openProject, resetStart, selectCard, startEngine, stoppedSessions } from '../../../web/frame/start';
import { windowState } from '../../../web/board/windowState';
import { decisions, notices, resetNotices, toasts } from '../../../web/ui/notices';
import { projectById, resetProjects } from '../../../web/project/project';
import { Ctl } from '../../support/ctl';
import { ctlHost } from '../../support/ctl-host';
import { until } from '../../support/clock';
import { gitOk, makeRepo, tempDir } from '../../support/host';
import { resetServices } from '../../support/services';

const build = process.env.MORVEX_BUILD!;
const tmuxDir = tempDir('morvex-tmux-');
const gitEnv = { GIT_AUTHOR_NAME: 'T', GIT_AUTHOR_EMAIL: 't@example.com', GIT_COMMITTER_NAME: 'T', GIT_COMMITTER_EMAIL: 't@example.com' };
const env = { ...process.env, ...gitEnv, TMUX_TMPDIR: tmuxDir };
const tmux = (...args: string[]) => spawnSync(join(build, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { encoding: 'utf8', env });
const hasSession = (name: string) => tmux('has-session', '-t', `=${name}`).status === 0;

beforeEach(() => {
  resetBoards();
  resetServices();
  resetStart();
  resetProjects();
  resetNotices();
  setCurrentProject(null);
  windowState.set({ started: false, projects: [], tabs: [], openId: null, board: null, loaded: false, selected: null });
});
after(() => void tmux('kill-server'));

async function withCtl(t: TestContext): Promise<string> {
  const state = tempDir('morvex-state-');
  const ctl = new Ctl({ ...env, MORVEX_HOME: state });
  t.after(async () => assert.equal(await ctl.close(), 0));
  setHost(ctlHost(ctl));
  return realpathSync(await resolveHome());
}

function project(root: string, id: string, name: string, repos: { name: string; path: string }[], tasks: unknown[] | string = []): void {
  const folder = join(root, 'projects', id);
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name, repos: repos.map((r) => ({ ...r, defaultBranch: 'main' })) }));
  writeFileSync(join(folder, 'board.json'), typeof tasks === 'string' ? tasks : JSON.stringify({ version: 2, tasks }));
}

const active = (root: string) => JSON.parse(readFileSync(join(root, 'active.json'), 'utf8'));

test('deleting the open middle tab opens the one after it; then the one before', async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo();
  for (const [id, name] of [
    ['a1', 'A'],
    ['b1', 'B'],
    ['c1', 'C'],
  ])
    project(root, id!, name!, [{ name: 'r', path: repo }]);
  writeFileSync(join(root, 'active.json'), JSON.stringify({ activeProjectId: 'b1', openProjectIds: ['a1', 'b1', 'c1'] }));
  await startEngine();
  assert.equal(windowState.get().openId, 'b1');
  await deleteProject(projectById('b1')!);
  assert.deepEqual(
    notices.get().map((n) => n.text),
    [],
  );
  assert.equal(existsSync(join(root, 'projects', 'b1')), false);
  assert.equal(windowState.get().openId, 'c1');
  assert.deepEqual(windowState.get().tabs, ['a1', 'c1']);
  assert.deepEqual(active(root).openProjectIds, ['a1', 'c1']);
  await deleteProject(projectById('c1')!);
  assert.equal(
    windowState.get().openId,
    'a1',
    notices
      .get()
      .map((n) => n.text)
      .join('\n'),
  );
  assert.deepEqual(active(root).openProjectIds, ['a1']);
  await deleteProject(projectById('a1')!);
  assert.equal(
    windowState.get().openId,
    null,
    notices
      .get()
      .map((n) => n.text)
      .join('\n'),
  );
  // Nothing that ran on behind the deletions brought a folder back or reported a missing file.
  assert.deepEqual(readdirSync(join(root, 'projects')), []);
  assert.deepEqual(
    notices.get().map((n) => n.text),
    [],
  );
});

test("the assistant's checkouts: a refresh landing after the deletion makes nothing; one running holds the removal until it ends", async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo();
  for (const id of ['a1', 'b1']) project(root, id, id.toUpperCase(), [{ name: 'r', path: repo }]);
  writeFileSync(join(root, 'active.json'), JSON.stringify({ activeProjectId: 'a1', openProjectIds: ['a1', 'b1'] }));
  await startEngine();
  // A refresh of the open project's checkouts that read its record before the deletion and runs on after it.
  const a1 = projectById('a1')!;
  await deleteProject(a1);
  await refreshCheckouts(a1, false);
  assert.equal(existsSync(join(root, 'projects', 'a1')), false);
  // A checkout behind the default branch is being moved when the deletion asks: the folder goes once it is done.
  const checkout = join(root, 'projects', 'b1', 'assistant', 'r');
  await gitOk(repo, 'worktree', 'add', '-q', '--detach', checkout, 'main');
  await gitOk(repo, 'commit', '-q', '--allow-empty', '-m', 'later');
  let release = () => {};
  const held = new Promise<void>((resolve) => (release = resolve));
  const h = host();
  const invoke = h.invoke.bind(h);
  // Git run in the checkout once the running refresh has ended: none may be.
  let ended = false;
  const lateRuns: string[][] = [];
  // The deletion removes the checkout only once a refresh after it has listed the worktrees, as a busy machine may order
  // them.
  let listed = () => {};
  const lateListed = new Promise<void>((resolve) => (listed = resolve));
  h.invoke = (async (cmd: string, args?: Record<string, unknown>) => {
    const a = args as { dir?: string; args?: string[] } | undefined;
    if (cmd === 'git_run' && a?.dir === checkout) {
      if (ended) lateRuns.push(a.args ?? []);
      await held;
    }
    if (cmd === 'git_run' && a?.args?.includes('remove') && a.args.includes(checkout)) {
      await Promise.race([lateListed, new Promise((r) => setTimeout(r, 2000))]);
    }
    const answer = await invoke(cmd, args);
    if (cmd === 'git_run' && ended && a?.dir === repo && a.args?.includes('list')) listed();
    return answer;
  }) as typeof h.invoke;
  // A write landing inside the folder as it is removed fails that removal; the folder goes all the same.
  const removeTree = h.removeTree.bind(h);
  let removals = 0;
  const folder = join(root, 'projects', 'b1');
  h.removeTree = async (path) => {
    await removeTree(path);
    // The project's folder; its kept hooks go beside it.
    if (path !== folder || removals++ > 0) return;
    mkdirSync(join(path, 'events'), { recursive: true });
    throw new Error(`${path}: Directory not empty (os error 39)`);
  };
  // A refresh asked for once the deletion has begun (a new commit on the repo moves the open project's checkouts)
  // moves nothing and tells nothing.
  let late = Promise.resolve();
  projectHookService.bind({
    releaseChats: (p) => {
      release();
      const going = releaseChats(p);
      late = refreshAssistantWorktrees(p);
      return going;
    },
  });
  t.after(() => projectHookService.bind({ releaseChats: async () => {} }));
  const moving = refreshCheckouts(projectById('b1')!, false).finally(() => (ended = true));
  await deleteProject(projectById('b1')!);
  await moving;
  await late;
  assert.deepEqual(lateRuns, []);
  assert.deepEqual(
    notices.get().map((n) => n.text),
    [],
  );
  assert.deepEqual(readdirSync(join(root, 'projects')), []);
  assert.equal(removals, 2);
});

test("a start that moves the boards' limit into the settings draws the first board beside it, and no later write loses it", async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo();
  project(root, 'a1', 'A', [{ name: 'r', path: repo }]);
  project(
    root,
    'b1',
    'B',
    [{ name: 'r', path: repo }],
    JSON.stringify({ version: 2, maxConcurrent: 4, tasks: [{ id: 'c1', title: 'One', column: 'backlog' }] }),
  );
  // The open project is not among the saved tabs, so start-up writes the tabs too.
  writeFileSync(join(root, 'active.json'), JSON.stringify({ activeProjectId: 'b1', openProjectIds: ['a1'], zoom: 2 }));
  await startEngine();
  assert.equal(windowState.get().openId, 'b1');
  assert.deepEqual(
    windowState.get().board?.tasks.map((c) => c.id),
    ['c1'],
  );
  await until(() => active(root).activeProjectId === 'b1', 'the open project written');
  assert.deepEqual(active(root), { activeProjectId: 'b1', openProjectIds: ['a1', 'b1'], zoom: 2, maxConcurrent: 4 });
  assert.deepEqual(
    notices.get().map((n) => n.text),
    [],
  );
});

test('a started card with uncommitted work stops the deletion; its session ended first, the folder kept', async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo();
  const wt = join(root, 'projects', 'p1', 'work', 'k1', 'r');
  project(
    root,
    'p1',
    'P',
    [{ name: 'r', path: repo }],
    [{ id: 'k1', title: 'Fix', column: 'development', repos: ['r'], branch: 'morvex/k1-fix', started: true }],
  );
  await gitOk(repo, 'worktree', 'add', '-q', '-b', 'morvex/k1-fix', wt, 'main');
  writeFileSync(join(wt, 'new.txt'), 'work\n');
  tmux('-f', '/dev/null', 'new-session', '-d', '-s', 'morvex-k1', 'sleep 300');
  await startEngine();
  await deleteProject(projectById('p1')!);
  const [n] = notices.get();
  assert.match(n!.text, /^Could not delete P: Error: r still has uncommitted work, so its worktree was kept:/);
  assert.ok(existsSync(join(root, 'projects', 'p1', 'project.json')));
  assert.ok(existsSync(wt));
  assert.equal(hasSession('morvex-k1'), false);
  assert.equal(windowState.get().openId, 'p1');
});

test('a plain folder gives the init notice; "Initialise repository" makes it a project', async (t) => {
  const root = await withCtl(t);
  const plain = join(tempDir(), 'notes');
  mkdirSync(plain);
  folderDialogService.bind({ choose: async () => plain });
  await startNewProject();
  const [d] = decisions.get();
  assert.equal(d!.kind, INIT_NOTICE);
  assert.equal(d!.text, 'Not a git repository. Morvex can run git in the folder you picked.');
  assert.equal(d!.pre, `${plain}\ngit init && git commit --allow-empty -m init`);
  assert.deepEqual(
    d!.buttons.map((b) => b.label),
    ['Initialise repository', 'Cancel'],
  );
  // A folder that does not exist is only reported.
  folderDialogService.bind({ choose: async () => join(plain, 'missing') });
  await startNewProject();
  assert.deepEqual(
    notices.get().map((n) => n.text),
    ['No such directory.'],
  );
  await initAndAdd(plain);
  assert.deepEqual(decisions.get(), []);
  const { tabs, openId, projects } = windowState.get();
  assert.equal(tabs.length, 1);
  assert.equal(openId, tabs[0]);
  const head = spawnSync('git', ['-C', plain, 'symbolic-ref', '--short', 'HEAD'], { encoding: 'utf8' }).stdout.trim();
  assert.deepEqual(
    projects.map((p) => [p.name, p.repos[0]!.path, p.repos[0]!.defaultBranch]),
    [['notes', realpathSync(plain), head]],
  );
  assert.equal(JSON.parse(readFileSync(join(root, 'projects', openId!, 'project.json'), 'utf8')).ticketBranch, '{ticket}');
});

test('bring-up adopts a live session, ends an orphan with its files, and leaves what a corrupt board may own', async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo();
  project(
    root,
    'p1',
    'P',
    [{ name: 'r', path: repo }],
    [
      { id: 'live1', title: 'Live', column: 'development', repos: ['r'], started: true },
      { id: 'ended1', title: 'Ended', column: 'review', repos: ['r'], started: true, stopped: true },
    ],
  );
  project(root, 'p2', 'Broken', [{ name: 'r', path: repo }], '{ not json');
  // An orphan of p1: a log and a work folder, no card.
  mkdirSync(join(root, 'projects', 'p1', 'events'), { recursive: true });
  writeFileSync(join(root, 'projects', 'p1', 'events', 'gone1.jsonl'), '{}\n');
  mkdirSync(join(root, 'projects', 'p1', 'work', 'gone1', 'r'), { recursive: true });
  // A session whose files lie in the project whose board cannot be read.
  mkdirSync(join(root, 'projects', 'p2', 'work', 'held1'), { recursive: true });
  // Another instance's session: no files anywhere here.
  for (const id of ['live1', 'gone1', 'held1', 'other1']) tmux('-f', '/dev/null', 'new-session', '-d', '-s', `morvex-${id}`, 'sleep 300');
  writeFileSync(join(root, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  // The cards' sessions come from one listing, not a tmux call per card.
  const h = host();
  const invoke = h.invoke.bind(h);
  const asked: string[] = [];
  h.invoke = ((cmd: string, args?: Record<string, unknown>) => (asked.push(cmd), invoke(cmd, args))) as typeof h.invoke;
  await startEngine();
  assert.equal(windowState.get().openId, 'p1');
  assert.deepEqual([liveOf('p1', 'live1').session, liveOf('p1', 'ended1').session], [true, false]);
  assert.equal(asked.filter((c) => c === 'has_session').length, 0);
  assert.ok(hasSession('morvex-live1'), 'the live card keeps its session');
  assert.equal(hasSession('morvex-gone1'), false);
  assert.equal(existsSync(join(root, 'projects', 'p1', 'events', 'gone1.jsonl')), false);
  assert.equal(existsSync(join(root, 'projects', 'p1', 'work', 'gone1')), false);
  assert.ok(hasSession('morvex-held1'), 'a corrupt board may own it');
  assert.ok(existsSync(join(root, 'projects', 'p2', 'work', 'held1')));
  assert.ok(hasSession('morvex-other1'), 'another instance owns it');
  assert.deepEqual(
    toasts.get().map((x) => [x.title, x.text]),
    [['Launch', stoppedSessions(1)]],
  );
  // Opening again reuses the bring-up.
  await openProject('p1');
  tmux('kill-server');
});

test('a start whose settings name a project that is not listed opens the first listed one, with its board', async (t) => {
  // The named project's board is read beside the listing; when the list lacks it, the first listed project's is read.
  for (const named of ['gone1', '../escape', 'a1/../b1']) {
    await t.test(named, async (t) => {
      resetBoards();
      resetStart();
      resetProjects();
      resetNotices();
      windowState.set({ started: false, projects: [], tabs: [], openId: null, board: null, loaded: false, selected: null });
      const root = await withCtl(t);
      const repo = await makeRepo();
      project(root, 'b1', 'B', [{ name: 'r', path: repo }], [{ id: 'c2', title: 'Two', column: 'backlog' }]);
      project(root, 'a1', 'A', [{ name: 'r', path: repo }], [{ id: 'c1', title: 'One', column: 'backlog' }]);
      writeFileSync(join(root, 'active.json'), JSON.stringify({ activeProjectId: named, openProjectIds: [], maxConcurrent: 2 }));
      await startEngine();
      assert.equal(windowState.get().openId, 'a1');
      assert.deepEqual(
        windowState.get().board?.tasks.map((c) => c.id),
        ['c1'],
      );
      assert.deepEqual(
        notices.get().map((n) => n.text),
        [],
      );
      assert.deepEqual(readdirSync(join(root, 'projects')).sort(), ['a1', 'b1']);
    });
  }
});

test('a start on an old single board moves it into a project of its own and opens it, though the projects were listed beside the move', async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo(join(tempDir(), 'app'));
  project(root, 'z1', 'Zed', [{ name: 'r', path: repo }], [{ id: 'c9', title: 'Nine', column: 'backlog' }]);
  writeFileSync(
    join(root, 'board.json'),
    JSON.stringify({ version: 1, repo, maxConcurrent: 2, tasks: [{ id: 'c1', title: 'One', column: 'backlog' }] }),
  );
  await startEngine();
  const moved = readdirSync(join(root, 'projects')).filter((id) => id !== 'z1');
  assert.equal(moved.length, 1);
  assert.equal(windowState.get().openId, moved[0]);
  assert.deepEqual(
    windowState.get().board?.tasks.map((c) => c.id),
    ['c1'],
  );
  assert.deepEqual(
    [moved[0]!, 'z1'].map((id) => projectById(id)?.name),
    ['app', 'Zed'],
  );
});

test('a corrupt active.json keeps its text; projects failing the id rule or unreadable are skipped and noted', async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo();
  project(root, 'ok1', 'Fine', [{ name: 'r', path: repo }]);
  mkdirSync(join(root, 'projects', '-bad'), { recursive: true });
  writeFileSync(join(root, 'projects', '-bad', 'project.json'), '{}');
  mkdirSync(join(root, 'projects', 'torn'), { recursive: true });
  writeFileSync(join(root, 'projects', 'torn', 'project.json'), '{"name":');
  writeFileSync(join(root, 'active.json'), '{ broken');
  await startEngine();
  const texts = notices.get().map((n) => n.text);
  assert.ok(
    texts.some((x) => x.startsWith('Could not read the settings: ')),
    texts.join('\n'),
  );
  assert.ok(
    texts.some((x) => x.startsWith('Skipped a project folder: -bad: ')),
    texts.join('\n'),
  );
  assert.ok(
    texts.some((x) => x.startsWith('Skipped a project folder: torn: ')),
    texts.join('\n'),
  );
  assert.equal(windowState.get().openId, 'ok1');
  assert.equal(readFileSync(join(root, 'active.json'), 'utf8'), '{ broken');
});

test('opening a project drops the selection its file still names; selecting writes it again', async (t) => {
  const root = await withCtl(t);
  const repo = await makeRepo();
  const cards = ['a1', 'b1'].map((id) => ({ id, title: id, column: 'backlog', repos: ['r'] }));
  project(root, 'p1', 'P', [{ name: 'r', path: repo }], cards);
  const boardFile = join(root, 'projects', 'p1', 'board.json');
  writeFileSync(boardFile, JSON.stringify({ version: 2, tasks: cards, selected: 'a1' }));
  writeFileSync(join(root, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const saved = () => JSON.parse(readFileSync(boardFile, 'utf8')) as { selected?: string };
  await startEngine();
  assert.equal(windowState.get().selected, null);
  await until(() => !('selected' in saved()), 'the stale selection gone from the file');

  await selectCard('b1');
  assert.equal(saved().selected, 'b1');
});
