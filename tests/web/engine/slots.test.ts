// Working-agent slots, the slot filler and card starts, with real git and the session commands recorded.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { agentService } from '../../../web/agents/registry';
import { joinedText } from '../../../web/base/host';
import { boardOf, cardIn, closeBoard, patchCard, type Board, type Card } from '../../../web/board/board';
import { clearSetupFailed, liveOf, setLive } from '../../../web/board/live';
import * as slots from '../../../web/engine/slots';
import { startCard } from '../../../web/engine/cardStartFlow';
import { portFor } from '../../../web/engine/ports';
import { agentsList } from '../../../web/engine/agentsList';
import { beginDrop, moveCard } from '../../../web/board/moves';
import { projectById } from '../../../web/project/project';
import type { ProjectRecord } from '../../../web/project/project';
import { until } from '../../support/clock';
import { gitArgsOf, gitDirect, gitOk } from '../../support/host';
import { startWorld, type StartWorld } from '../../support/start';
import { removeAtExit } from '../../support/atExit';

const card = async (id: string) => cardIn(await boardOf('p1'), id)!;

test('waitsFor: the predecessor sentences', () => {
  const p: ProjectRecord = {
    id: 'p1',
    name: 'Shop',
    repos: [
      { name: 'api', path: '/a', defaultBranch: 'main' },
      { name: 'web', path: '/w', defaultBranch: 'main' },
    ],
  };
  const me = (extra: Partial<Card> = {}): Card => ({
    id: 'me',
    title: 'Me',
    column: 'ready',
    repos: ['api'],
    startsAfter: ['pr'],
    baseByRepo: { api: 'main' },
    ...extra,
  });
  const pred = (extra: Partial<Card> = {}): Card => ({
    id: 'pr',
    title: 'Login',
    column: 'review',
    repos: ['api'],
    baseByRepo: { api: 'main' },
    ...extra,
  });
  const cases: [string, Card, Card | null, string | null][] = [
    ['in Review, not merged', me(), pred(), 'Login has not merged into main yet.'],
    ['merged onto this base', me(), pred({ mergeStateByRepo: { api: 'merged' } }), null],
    ['in Done', me(), pred({ column: 'done', repos: ['web'] }), null],
    ['missing', me(), null, null],
    ['no shared repo', me(), pred({ repos: ['web'] }), 'Login shares no repo with this card. This card starts once it reaches Done.'],
    [
      'lands elsewhere',
      me(),
      pred({ targetByRepo: { api: 'release' } }),
      'Login lands on release. This card forks from main. It starts once Login reaches Done.',
    ],
    [
      'merged elsewhere, two shared repos',
      me({ repos: ['api', 'web'], baseByRepo: { api: 'main', web: 'main' } }),
      pred({ repos: ['web', 'api'], baseByRepo: { api: 'main', web: 'dev' }, mergeStateByRepo: { web: 'merged' } }),
      'Login merged into dev in web. This card forks from main. It starts once Login reaches Done.',
    ],
    [
      'two shared repos, one merged',
      me({ repos: ['api', 'web'], baseByRepo: { api: 'main', web: 'main' } }),
      pred({ repos: ['api', 'web'], baseByRepo: { api: 'main', web: 'main' }, mergeStateByRepo: { api: 'merged' } }),
      'Login has not merged into main in web yet.',
    ],
  ];
  for (const [name, mine, before, want] of cases) {
    const board: Board = { version: 2, tasks: before ? [before, mine] : [mine] };
    assert.equal(slots.waitsFor(p, board, mine), want, name);
  }
});

test('the slot filler starts Ready cards in board order, past a waiting one, within the limit', async () => {
  const w = await startWorld();
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 2 }));
  w.board([
    { id: 'pr', title: 'Login', column: 'review', started: true },
    { id: 'c1', title: 'Waits', startsAfter: ['pr'], body: 'one' },
    { id: 'c2', title: 'Fix the cart', body: 'two', ticket: '' },
    { id: 'c3', title: 'Third', body: 'three' },
  ]);
  await slots.startWaiting();
  assert.deepEqual(
    w.started.map((a) => a.task),
    ['c2', 'c3'],
  );
  assert.equal((await card('c1')).column, 'ready');
  const c2 = await card('c2');
  assert.equal(c2.column, 'development');
  assert.equal(c2.started, true);
  assert.equal(c2.branch, 'morvex/c2-fix-the-cart');
  assert.equal(c2.sentBody, 'two');
  assert.equal(c2.lastActor, 'you');
  assert.equal(c2.moves?.at(-1)?.by, undefined, 'the slot filler moves without a stamp');
  assert.ok(typeof c2.port === 'number' && c2.port >= 14200 && c2.port <= 14999);
  assert.notEqual((await card('c3')).port, c2.port);
  const env = w.started[0]!.env as Record<string, string>;
  assert.equal(env.MORVEX_PORT, String(c2.port));
  assert.equal('MORVEX_TICKET' in env, false);
  assert.equal(readFileSync(join(w.root, 'projects', 'p1', 'work', 'c2', '.prompt'), 'utf8'), 'two');
  assert.equal(liveOf('p1', 'c2').session, true);
  assert.equal(slots.workingCount(), 2);
  assert.equal(slots.slotsFree(), false);

  // One agent turns idle: the count drops and the waiting card... still waits for its predecessor.
  setLive('p1', 'c2', { sub: 'idle' });
  await slots.startWaiting();
  assert.equal(w.started.length, 2);
  assert.deepEqual(w.problems, []);
});

test('a freed slot starts the next card; agents of another instance hold slots', async () => {
  const w = await startWorld();
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 2 }));
  w.setElsewhere(1);
  w.board([{ body: 'one' }, { body: 'two' }]);
  await slots.startWaiting();
  assert.deepEqual(
    w.started.map((a) => a.task),
    ['c1'],
  );
  assert.equal(slots.workingCount(), 2);
  setLive('p1', 'c1', { sub: 'working' });
  setLive('p1', 'c1', { sub: 'idle' });
  await until(() => w.started.length === 2, 'the refill to start c2');
  assert.equal(w.started[1]!.task, 'c2');
  await until(async () => (await card('c2')).column === 'development', 'c2 in Development');
});

test("a drop on Development: the slot filler's count, the projects its port is chosen among, and a fresh card's start probes, worktree reads and work folder, go out with the move, before its board write, and are taken", async () => {
  const cases: { name: string; card: Partial<Card>; probedAhead: boolean }[] = [
    { name: 'a fresh card', card: { id: 'c1', column: 'backlog', body: 'one' }, probedAhead: true },
    // Its move to Ready ends its session first: a probe before that could adopt the session being ended.
    {
      name: 'a card that started before',
      card: { id: 'c1', column: 'backlog', body: 'one', started: true, branch: 'morvex/c1-card-1' },
      probedAhead: false,
    },
  ];
  for (const t of cases) {
    const w = await startWorld();
    let checks = 0;
    agentService.bind({ checkPrerequisites: async () => (w.host.calls.push({ cmd: 'check', args: {} }), checks++, []) });
    w.board([t.card]);
    if (t.card.started) mkdirSync(join(w.root, 'projects', 'p1', 'work', 'c1', 'api'), { recursive: true });
    const p = projectById('p1')!;
    const h = w.host;
    const write = h.writeText.bind(h);
    let written = -1;
    h.writeText = (path, text, ...rest) => {
      if (written < 0 && path.endsWith('board.json')) written = h.calls.length;
      return write(path, text, ...rest);
    };
    const folder = join(w.root, 'projects', 'p1', 'work', 'c1');
    const made: number[] = [];
    const makeFolder = h.makeFolder.bind(h);
    h.makeFolder = (path, recursive) => {
      if (path === folder) made.push(h.calls.push({ cmd: 'make_folder', args: { path } }) - 1);
      return makeFolder(path, recursive);
    };
    const list = h.listFolder.bind(h);
    h.listFolder = (path) => (path.endsWith('/projects') && h.calls.push({ cmd: 'list_projects', args: {} }), list(path));
    h.calls.length = 0;
    assert.equal(await moveCard(p, 'c1', 'development'), null, t.name);
    assert.deepEqual(
      w.started.map((a) => a.task),
      ['c1'],
      t.name,
    );
    // Its probe found no session: tmux's own refusal stands for a listing before the session.
    assert.equal(w.started[0]!.noSession, true, t.name);
    assert.equal((await card('c1')).column, 'development', t.name);
    const asked = h.calls.map((c) => c.cmd);
    // One count, one session probe and one check for the move and its start.
    assert.deepEqual(
      ['working_elsewhere', 'has_session', 'check'].map((c) => asked.filter((x) => x === c).length),
      [1, 1, 1],
      t.name,
    );
    const before = (cmd: string) => asked.indexOf(cmd) < written;
    assert.ok(written > 0 && before('turns_running'), asked.slice(0, written + 1).join(' '));
    // A fresh card's worktree listing goes out with them too.
    const listed = h.calls.findIndex((c) => c.cmd === 'git_run' && (c.args.args as string[]).join(' ') === 'worktree list --porcelain');
    assert.deepEqual(
      [before('has_session'), before('check'), listed >= 0 && listed < written],
      [t.probedAhead, t.probedAhead, t.probedAhead],
      `${t.name}: ${asked.join(' ')}`,
    );
    if (!t.probedAhead) assert.ok(asked.indexOf('kill_session') < asked.indexOf('has_session'), `${t.name}: ${asked.join(' ')}`);
    // The projects its port is chosen among are listed with the move too, not between its write and the agent.
    assert.ok(!asked.slice(written, asked.indexOf('start_agent')).includes('list_projects'), `${t.name}: ${asked.join(' ')}`);
    // A fresh card's work folder is made beside the write; its worktree, made at the drop too, takes it rather than
    // asking for it again (later paths in the folder may ask, as any path there does).
    const added = h.calls.findIndex(
      (c) => c.cmd === 'git_run' && (c.args.args as string[])[0] === 'worktree' && (c.args.args as string[])[1] === 'add',
    );
    if (t.probedAhead) {
      assert.ok(
        made[0]! < written && added >= 0 && !made.slice(1).some((m) => m < added),
        `${t.name}: made at ${made.join(', ')}, board written at ${written}, worktree added at ${added}`,
      );
    }
  }
});

test("a fresh card's worktree made at the drop is the start's; one no start took is taken back, its branch too when the drop made it", async () => {
  const blocking = [{ tool: 'tmux', sentence: 'did not run.' }];
  const cases: { name: string; card: Partial<Card>; blocked: boolean; branchBefore?: string; worktree: boolean; branch: boolean }[] = [
    { name: 'the start takes it', card: { id: 'c1', column: 'backlog', body: 'one' }, blocked: false, worktree: true, branch: true },
    { name: 'the start refused by its checks', card: { id: 'c1', column: 'backlog', body: 'one' }, blocked: true, worktree: false, branch: false },
    {
      name: 'refused, on a branch that was there before',
      card: { id: 'c1', column: 'backlog', body: 'one', branch: 'morvex/c1-kept' },
      blocked: true,
      branchBefore: 'morvex/c1-kept',
      worktree: false,
      branch: true,
    },
  ];
  for (const t of cases) {
    const w = await startWorld();
    agentService.bind({ checkPrerequisites: async () => (t.blocked ? blocking : []) });
    if (t.branchBefore) await gitOk(w.repo, 'branch', t.branchBefore);
    w.board([t.card]);
    const p = projectById('p1')!;
    const h = w.host;
    h.calls.length = 0;
    assert.equal(await moveCard(p, 'c1', 'development'), null, t.name);
    const path = join(w.root, 'projects', 'p1', 'work', 'c1', 'api');
    const branches = () => gitOk(w.repo, 'branch', '--list', 'morvex/*');
    const listed = async () => (await gitOk(w.repo, 'worktree', 'list', '--porcelain')).includes(path);
    const asked = (verb: string) => h.calls.filter((c) => c.cmd === 'git_run' && (c.args.args as string[]).slice(0, 2).join(' ') === verb);
    // A worktree taken back is gone once git no longer lists it: its folder goes first.
    await until(
      async () =>
        (t.worktree || asked('worktree remove').length > 0) &&
        existsSync(path) === t.worktree &&
        (await listed()) === t.worktree &&
        Boolean(await branches()) === t.branch,
      `${t.name}: the worktree and branch as the start left them`,
    );
    assert.equal(asked('worktree add').length, 1, `${t.name}: one worktree made, at the drop`);
    assert.deepEqual(
      w.started.map((a) => a.task),
      t.blocked ? [] : ['c1'],
      t.name,
    );
    if (!t.blocked) continue;
    // Once the checks pass, a later start makes its own.
    agentService.bind({ checkPrerequisites: async () => [] });
    await slots.startWaiting();
    assert.deepEqual(
      w.started.map((a) => a.task),
      ['c1'],
      t.name,
    );
    assert.ok(existsSync(join(path, 'README.md')) || existsSync(path), t.name);
  }
});

test('a start right after a worktree made ahead was let go waits for it to be taken back, then makes its own', async () => {
  const w = await startWorld();
  agentService.bind({ checkPrerequisites: async () => [{ tool: 'tmux', sentence: 'did not run.' }] });
  w.board([{ id: 'c1', column: 'backlog', body: 'one' }]);
  assert.equal(await moveCard(projectById('p1')!, 'c1', 'development'), null);
  agentService.bind({ checkPrerequisites: async () => [] });
  await slots.startWaiting();
  assert.deepEqual(
    w.started.map((a) => a.task),
    ['c1'],
  );
  const path = join(w.root, 'projects', 'p1', 'work', 'c1', 'api');
  await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(path), 'the started card keeps its worktree');
  assert.ok((await gitOk(w.repo, 'worktree', 'list', '--porcelain')).includes(path));
});

test('a card dropped on Development that waits for another has no worktree made: it stays in Ready', async () => {
  const w = await startWorld();
  w.board([
    { id: 'pr', title: 'Login', column: 'review', started: true },
    { id: 'c1', title: 'Waits', column: 'backlog', startsAfter: ['pr'], body: 'one' },
  ]);
  const h = w.host;
  h.calls.length = 0;
  assert.equal(await moveCard(projectById('p1')!, 'c1', 'development'), null);
  await new Promise((r) => setTimeout(r, 50));
  assert.equal((await card('c1')).column, 'ready');
  assert.equal(h.calls.filter((c) => c.cmd === 'git_run' && (c.args.args as string[]).slice(0, 2).join(' ') === 'worktree add').length, 0);
  assert.equal(await gitOk(w.repo, 'branch', '--list', 'morvex/*'), '');
});

/** A bare origin for the world's repo, recorded for it, so that a start fetches. */
async function withOrigin(w: StartWorld): Promise<void> {
  const repo = w.repo;
  const origin = removeAtExit(join(repo, '..', `${repo.split('/').pop()}-origin.git`));
  await gitOk(repo, 'init', '-q', '--bare', '-b', 'main', origin);
  await gitOk(repo, 'push', '-q', origin, 'main');
  await w.project({ repos: [{ name: 'api', path: repo, defaultBranch: 'main', origin }] });
}

/** Records every write, folder made and removal of the world's host. */
function writesOf(h: StartWorld['host']): string[] {
  const writes: string[] = [];
  for (const name of ['writeText', 'writeBytes', 'appendText', 'makeFolder', 'copyFile', 'renameFile', 'removeFile', 'removeTree'] as const) {
    const was = (h[name] as (...a: unknown[]) => Promise<void>).bind(h);
    (h as unknown as Record<string, unknown>)[name] = (path: string, ...rest: unknown[]) => (writes.push(`${name} ${path}`), was(path, ...rest));
  }
  return writes;
}

const asked = (h: StartWorld['host'], cmd: string, git?: string) =>
  h.calls.filter((c) => c.cmd === cmd && (!git || (c.args.args as string[])[0] === git)).length;

test('a drag over Development begins the fetch, the count and the probes a drop begins; dragged back, nothing but the fetch is left', async () => {
  const w = await startWorld();
  await withOrigin(w);
  w.board([{ id: 'c1', column: 'backlog', body: 'one' }]);
  const p = projectById('p1')!;
  const h = w.host;
  const writes = writesOf(h);
  const before = readFileSync(join(w.root, 'projects', 'p1', 'board.json'), 'utf8');
  h.calls.length = 0;
  const release = beginDrop(p, 'c1');
  await until(() => asked(h, 'git_run', 'fetch') === 1 && asked(h, 'turns_running') === 1 && asked(h, 'has_session') === 1, 'the early steps');
  release();
  await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(writes, []);
  assert.equal(readFileSync(join(w.root, 'projects', 'p1', 'board.json'), 'utf8'), before);
  assert.deepEqual(w.started, []);
  assert.equal(existsSync(join(w.root, 'projects', 'p1', 'work', 'c1')), false);
  assert.equal((await card('c1')).column, 'backlog');
  // Released: a later drop fetches and probes for itself.
  h.calls.length = 0;
  assert.equal(await moveCard(p, 'c1', 'development'), null);
  assert.deepEqual([asked(h, 'git_run', 'fetch'), asked(h, 'has_session')], [1, 1]);
});

test('the drop takes what its drag began, and counts again only when a session, a card, a turn or the limit changed since', async () => {
  const cases: { name: string; meanwhile: (w: StartWorld) => unknown; again: number }[] = [
    { name: 'nothing changed', meanwhile: () => {}, again: 0 },
    { name: 'another card took a session', meanwhile: () => setLive('p1', 'c2', { session: true, state: 'idle' }), again: 1 },
    { name: 'another card moved', meanwhile: () => patchCard('p1', 'c2', { column: 'review' }), again: 1 },
    { name: 'a headless turn began', meanwhile: async (w) => (w.host.emit('turns', null), await new Promise((r) => setTimeout(r, 50))), again: 1 },
    // An edit that moves nothing leaves the count as it was.
    { name: 'another card was edited', meanwhile: () => patchCard('p1', 'c2', { title: 'Renamed' }), again: 0 },
  ];
  for (const t of cases) {
    const w = await startWorld();
    await withOrigin(w);
    w.board([
      { id: 'c1', column: 'backlog', body: 'one' },
      { id: 'c2', column: 'backlog', body: 'two' },
    ]);
    const p = projectById('p1')!;
    const h = w.host;
    h.calls.length = 0;
    const release = beginDrop(p, 'c1');
    await until(
      () => asked(h, 'git_run', 'fetch') === 1 && asked(h, 'working_elsewhere') > 0 && asked(h, 'has_session') === 1,
      `${t.name}: the early steps`,
    );
    await t.meanwhile(w);
    const early = h.calls.length;
    try {
      assert.equal(await moveCard(p, 'c1', 'development'), null, t.name);
    } finally {
      release();
    }
    assert.deepEqual(
      w.started.map((a) => a.task),
      ['c1'],
      t.name,
    );
    const atDrop = h.calls.slice(early).map((c) => (c.cmd === 'git_run' ? `git ${(c.args.args as string[])[0]}` : c.cmd));
    // The fetch and the probes were the drag's; the count too unless something it rests on changed.
    assert.deepEqual(
      [atDrop.filter((c) => c === 'turns_running').length, atDrop.filter((c) => c === 'git fetch' || c === 'has_session').length],
      [t.again, 0],
      `${t.name}: ${atDrop.join(' ')}`,
    );
  }
});

test("the count asks who works elsewhere beside the boards' reads, with the open board's cards and the others' of the last count; again only when those differ", async () => {
  const w = await startWorld();
  // In Backlog, and every count higher than the last: no refill starts anything meanwhile.
  w.board([{ body: 'one', column: 'backlog' }]);
  const other = join(w.root, 'projects', 'p2');
  mkdirSync(other, { recursive: true });
  writeFileSync(join(other, 'project.json'), JSON.stringify({ name: 'Other', repos: [] }));
  writeFileSync(join(other, 'board.json'), JSON.stringify({ version: 2, tasks: [{ id: 'd1', title: 'D', column: 'backlog' }] }));
  const h = w.host;
  const asked: string[][] = [];
  let answer = 0;
  h.commands.working_elsewhere = (args) => (asked.push([...(args.known as string[])].sort()), answer);
  const list = h.listFolder.bind(h);
  let listedAfter: boolean | null = null;
  h.listFolder = async (path) => {
    if (path.endsWith('/projects') && listedAfter === null) {
      // Holds the projects' listing a while for the question; a count that asks after the boards never gets it.
      for (const end = Date.now() + 2000; Date.now() < end && !asked.length;) await new Promise((r) => setTimeout(r, 10));
      listedAfter = asked.length > 0;
    }
    return list(path);
  };
  const count = async (n: number) => {
    asked.length = 0;
    listedAfter = null;
    answer = n;
    await slots.refreshCounts();
    assert.equal(listedAfter, true);
    assert.equal(slots.workingCount(), n);
  };
  // The last count did not know the other project's card: the first answer is dropped for one with it.
  await count(1);
  assert.deepEqual(asked, [['c1'], ['c1', 'd1']]);
  await count(2);
  assert.deepEqual(asked, [['c1', 'd1']]);
  // A card new on the open board is known at once.
  w.board([
    { body: 'one', column: 'backlog' },
    { body: 'two', column: 'backlog' },
  ]);
  await count(3);
  assert.deepEqual(asked, [['c1', 'c2', 'd1']]);
});

test("the slot filler starts the open project's cards before it lists the other projects", async () => {
  const w = await startWorld();
  w.board([{ body: 'one' }]);
  await slots.refreshCounts();
  const h = w.host;
  const list = h.listFolder.bind(h);
  const order: string[] = [];
  h.listFolder = (path) => (path.endsWith('/projects') && order.push('listing'), list(path));
  const start = h.commands.start_agent!;
  h.commands.start_agent = (args) => (order.push('start'), start(args));
  await slots.startWaiting();
  assert.deepEqual(
    w.started.map((a) => a.task),
    ['c1'],
  );
  // The count's listing and the port's come before the start; the filler's own comes after it.
  assert.deepEqual(order, ['listing', 'listing', 'start', 'listing']);
});

test('a fresh start writes its board once before its agent (the port with the branch) and once after (started, in Development)', async () => {
  let chosenFirst: boolean | null = null;
  const w = await startWorld({
    git_run: async (args) => {
      const git = gitArgsOf(args);
      if (git[0] === 'worktree' && git[1] === 'add' && chosenFirst === null) {
        // Waits a while for the port's choice (its listing of the projects) beside it.
        for (const end = Date.now() + 2000; Date.now() < end && !listed;) await new Promise((r) => setTimeout(r, 10));
        chosenFirst = listed;
      }
      return gitDirect(args);
    },
  });
  w.board([{ body: 'one' }]);
  const h = w.host;
  let listed = false;
  const list = h.listFolder.bind(h);
  h.listFolder = (path) => (path === join(w.root, 'projects') && (listed = true), list(path));
  const boards: Card[] = [];
  const write = h.writeText.bind(h);
  h.writeText = (path, text, ...rest) => {
    if (path.endsWith('board.json')) boards.push(cardIn(JSON.parse(joinedText(text)) as Board, 'c1')!);
    return write(path, text, ...rest);
  };
  let writtenAtStart = -1;
  h.commands.start_agent = async (args) => {
    writtenAtStart = boards.length;
    w.started.push(args);
    return null;
  };
  await slots.startWaiting();
  assert.deepEqual(w.problems, []);
  assert.deepEqual(
    w.started.map((a) => a.task),
    ['c1'],
  );
  assert.equal(chosenFirst, true);
  assert.equal(boards.length, 2, JSON.stringify(boards));
  assert.equal(writtenAtStart, 1);
  assert.deepEqual(
    [boards[0]!.column, boards[0]!.branch, typeof boards[0]!.port, boards[0]!.started],
    ['ready', 'morvex/c1-card-1', 'number', undefined],
  );
  assert.deepEqual([boards[1]!.column, boards[1]!.started], ['development', true]);
  assert.equal((w.started[0]!.env as Record<string, string>).MORVEX_PORT, String(boards[0]!.port));
});

test('a fresh start whose worktree fails stores its port without a branch', async () => {
  const w = await startWorld({
    git_run: async (args) => {
      const git = gitArgsOf(args);
      if (git[0] === 'worktree' && git[1] === 'add') return { code: 128, stdout: '', stderr: 'fatal: disk full' };
      return gitDirect(args);
    },
  });
  w.board([{ body: 'one' }]);
  await slots.startWaiting();
  assert.deepEqual(w.started, []);
  assert.match(w.problems.join('\n'), /disk full/);
  const c = await card('c1');
  assert.deepEqual([c.column, c.branch, typeof c.port], ['ready', undefined, 'number']);
});

test("a start prepares its agent while its port's board write lands, and starts it only once the port is stored; a failed write starts none", async () => {
  for (const fails of [false, true]) {
    const w = await startWorld();
    w.board([{ body: 'one' }]);
    const h = w.host;
    const write = h.writeText.bind(h);
    let release!: () => void;
    const held = new Promise<void>((r) => (release = r));
    let holding = false;
    let prompt = false;
    h.writeText = async (path, text, ...rest) => {
      if (path.endsWith('.prompt')) prompt = true;
      const ported =
        path.endsWith('board.json') && (JSON.parse(joinedText(text)) as Board).tasks.some((c) => c.id === 'c1' && typeof c.port === 'number');
      if (ported && !holding) {
        holding = true;
        await held;
        if (fails) throw new Error('disk full');
      }
      return write(path, text, ...rest);
    };
    const filled = slots.startWaiting();
    await until(() => holding && prompt, `fails ${fails}: the prompt file written while the port's write is held`);
    await new Promise((r) => setTimeout(r, 50));
    assert.equal(w.started.length, 0, `fails ${fails}: no agent before its port is stored`);
    release();
    await filled;
    assert.deepEqual(
      w.started.map((a) => a.task),
      fails ? [] : ['c1'],
      `fails ${fails}`,
    );
    if (fails) assert.match(w.problems.join('\n'), /disk full/);
    else assert.equal((w.started[0]!.env as Record<string, string>).MORVEX_PORT, String((await card('c1')).port));
  }
});

test('a fresh start writes the shared agent files while its worktree is made; one with a set-up, after it', async () => {
  for (const t of [
    { name: 'no set-up', setup: undefined, before: true },
    { name: 'a set-up', setup: 'true', before: false },
  ]) {
    let writtenFirst: boolean | null = null;
    let written = false;
    const w = await startWorld({
      git_run: async (args) => {
        const git = gitArgsOf(args);
        if (git[0] === 'worktree' && git[1] === 'add' && writtenFirst === null) {
          // Waits a while for the shared files; a start that writes them after the worktree never gets them.
          for (const end = Date.now() + (t.before ? 2000 : 300); Date.now() < end && !written;) await new Promise((r) => setTimeout(r, 10));
          writtenFirst = written;
        }
        return gitDirect(args);
      },
    });
    await w.project({ repos: [{ name: 'api', path: w.repo, defaultBranch: 'main', setup: t.setup }] });
    agentService.bind({ install_agent_files: async () => ((written = true), '/agent-instructions.md') });
    w.board([{ body: 'one' }]);
    await slots.startWaiting();
    assert.deepEqual(
      w.started.map((a) => a.task),
      ['c1'],
      t.name,
    );
    assert.equal(writtenFirst, t.before, t.name);
    assert.equal(written, true, t.name);
  }
});

test("a fresh start writes its branch and drops an old set-up marker beside the agent's files, both before its session, and does not look for the worktree it made", async () => {
  const w = await startWorld();
  w.board([{ body: 'one' }]);
  const work = join(w.root, 'projects', 'p1', 'work', 'c1');
  mkdirSync(work, { recursive: true });
  writeFileSync(join(work, '.setup-api'), 'old\n');
  const h = w.host;
  const write = h.writeText.bind(h);
  let promptWritten = false;
  let promptFirst: boolean | null = null;
  h.writeText = async (path, text, ...rest) => {
    if (path.endsWith('.prompt')) promptWritten = true;
    if (path.endsWith('board.json') && promptFirst === null && joinedText(text).includes('"branch"')) {
      // Holds the branch's write a while for the agent's files; a start that writes them after it never gets them.
      for (const end = Date.now() + 2000; Date.now() < end && !promptWritten;) await new Promise((r) => setTimeout(r, 10));
      promptFirst = promptWritten;
    }
    return write(path, text, ...rest);
  };
  const exists = h.fileExists.bind(h);
  const looked: string[] = [];
  h.fileExists = (path) => (looked.push(path), exists(path));
  let atStart: { branch: unknown; marker: boolean } | null = null;
  h.commands.start_agent = async (args) => {
    atStart = { branch: (await card('c1')).branch, marker: existsSync(join(work, '.setup-api')) };
    w.started.push(args);
    return null;
  };
  await slots.startWaiting();
  assert.deepEqual(w.problems, []);
  assert.deepEqual(
    w.started.map((a) => a.task),
    ['c1'],
  );
  assert.equal(promptFirst, true);
  assert.deepEqual(atStart, { branch: 'morvex/c1-card-1', marker: false });
  assert.equal(looked.includes(join(work, 'api')), false, looked.join(' '));
});

test('a failing set-up: its text, no marker, the card stays in Ready and is passed over until moved', async () => {
  const w = await startWorld();
  await w.project({ repos: [{ name: 'api', path: w.repo, defaultBranch: 'main', setup: 'echo e1 >&2; exit 3' }] });
  w.board([{ body: 'one' }]);
  await slots.startWaiting();
  const text =
    'api: `echo e1 >&2; exit 3` exited non-zero, so nothing was started.\n\ne1\n\nThe worktree is on disk. Fix it or the command, then try again.';
  assert.deepEqual(w.problems, [`Could not start: ${text}`]);
  const c1 = await card('c1');
  assert.equal(c1.column, 'ready');
  assert.equal(c1.started, undefined);
  assert.equal(c1.branch, 'morvex/c1-card-1', 'the branch is kept with the worktree');
  assert.equal(liveOf('p1', 'c1').setupFailed, 'echo e1 >&2; exit 3 failed in api');
  assert.equal(liveOf('p1', 'c1').settingUp, undefined);
  assert.equal(existsSync(join(w.root, 'projects', 'p1', 'work', 'c1', '.setup-api')), false);
  assert.equal(w.started.length, 0);
  await slots.startWaiting();
  assert.equal(w.problems.length, 1, 'passed over');
  clearSetupFailed('c1');
  await w.project({ repos: [{ name: 'api', path: w.repo, defaultBranch: 'main', setup: 'true' }] });
  await slots.startWaiting();
  assert.deepEqual(
    w.started.map((a) => a.task),
    ['c1'],
  );
});

test('two starts needing one set-up run it once', async () => {
  const w = await startWorld();
  const runs = join(w.root, 'runs');
  await w.project({ repos: [{ name: 'api', path: w.repo, defaultBranch: 'main', setup: `echo x >> '${runs}'; sleep 0.3` }] });
  w.board([{ body: 'one', column: 'backlog' }]);
  const p = (await import('../../../web/project/project')).projectById('p1')!;
  await Promise.all([startCard(p, 'c1', 'you'), startCard(p, 'c1', 'you')]);
  assert.equal(readFileSync(runs, 'utf8'), 'x\n');
  assert.equal(w.started.length, 1, 'the second start of one card does nothing');
});

test('bad input: a repo the project lacks, a bad base, an id that is no id; nothing starts', async () => {
  const w = await startWorld();
  w.board([{ repos: ['nope'] }, { baseByRepo: { api: '-x' } }, { id: '-c3' }]);
  await slots.startWaiting();
  assert.deepEqual(w.problems, [
    'Could not start: nope is not a repo in this project.',
    'Could not start: The base `-x` cannot name a git branch: it starts with "-".',
    'Could not start: not a card id: -c3',
  ]);
  assert.equal(w.started.length, 0);
  assert.equal(existsSync(join(w.root, 'projects', 'p1', 'work', 'c1')), false);
  assert.equal(await gitOk(w.repo, 'branch', '--list', 'morvex/*'), '');
});

test('prerequisites that block refuse the start with their lines; advice does not', async () => {
  const w = await startWorld();
  agentService.bind({
    checkPrerequisites: async () => [
      { tool: 'git', lead: 'git', sentence: '2.37.1 is too old. Morvex needs 2.38 or newer.' },
      { tool: 'home', sentence: 'Another Morvex is using it.', advice: true },
      { tool: 'tmux', sentence: 'did not run.' },
    ],
  });
  w.board([{ body: 'one' }]);
  await slots.startWaiting();
  assert.deepEqual(w.problems, ['Could not start: git 2.37.1 is too old. Morvex needs 2.38 or newer.\ndid not run.']);
  assert.equal(w.started.length, 0);
});

test('the prerequisite check goes out with the session probe; a session tmux holds is adopted whatever the check says', async () => {
  for (const held of [true, false]) {
    let checks = 0;
    const checkedFirst: boolean[] = [];
    const w = await startWorld({ has_session: () => (checkedFirst.push(checks > 0), held) });
    agentService.bind({
      checkPrerequisites: async () => {
        checks++;
        throw new Error('the probe broke');
      },
    });
    w.board([{ body: 'one' }]);
    await slots.startWaiting();
    assert.deepEqual(checkedFirst, [true], `held ${held}`);
    assert.deepEqual(w.problems, held ? [] : ['Could not start: the probe broke'], `held ${held}`);
    assert.equal((await card('c1')).column, held ? 'development' : 'ready', `held ${held}`);
    assert.equal(w.started.length, 0);
  }
});

test('a session tmux already has is adopted, not started again; a card of another project says where', async () => {
  const w = await startWorld();
  w.board([{ body: 'one', started: true, stopped: true, column: 'development' }]);
  w.sessions.add('c1');
  const p = (await import('../../../web/project/project')).projectById('p1')!;
  assert.equal(await startCard(p, 'c1', 'you'), true);
  assert.equal(w.started.length, 0);
  assert.equal(liveOf('p1', 'c1').session, true);
  assert.equal((await card('c1')).stopped, undefined);

  // A second project, not open, whose card cannot start.
  const other = join(w.root, 'projects', 'p2');
  mkdirSync(other, { recursive: true });
  writeFileSync(join(other, 'project.json'), JSON.stringify({ name: 'Blog', repos: [] }));
  writeFileSync(join(other, 'board.json'), JSON.stringify({ version: 2, tasks: [{ id: 'b1', title: 'Post', column: 'ready', repos: ['gone'] }] }));
  await slots.startWaiting();
  assert.deepEqual(w.problems, ['Could not start “Post” on Blog: gone is not a repo in this project.']);
  closeBoard();
});

test('ports: a stored port another board holds is replaced and noticed while the card runs; all held fails', async () => {
  const w = await startWorld({ list_windows: () => ['build-c1'] });
  const other = join(w.root, 'projects', 'p2');
  mkdirSync(other, { recursive: true });
  writeFileSync(join(other, 'project.json'), JSON.stringify({ name: 'Blog', repos: [] }));
  writeFileSync(
    join(other, 'board.json'),
    JSON.stringify({
      version: 2,
      port: 14200,
      tasks: [
        { id: 'b1', title: 'Post', column: 'review', port: 14201 },
        { id: 'b2', title: 'Old', column: 'done', port: 14202 },
      ],
    }),
  );
  w.board([{ port: 14201, title: 'Fix it' }, { title: 'Other' }]);
  const p = (await import('../../../web/project/project')).projectById('p1')!;
  assert.equal(await portFor(p, 'c1'), 14202);
  assert.equal((await card('c1')).port, 14202);
  assert.deepEqual(w.notices, [
    '"Fix it" on Shop moved from port 14201 to 14202. "Post" on Blog holds 14201 too. What "Fix it" on Shop still runs uses 14201. The next run on 14201 stops that server. Restart "Fix it" on Shop to use 14202.',
  ]);
  assert.equal(await portFor(p, 'c1'), 14202, 'a port not held by another stays');
  // Two choices at once never get one port.
  const [a, b] = await Promise.all([portFor(p, 'c2'), portFor(p, null)]);
  assert.notEqual(a, b);
  assert.equal((await boardOf('p1')).port, b);

  // An unreadable board: its ports are read off the file and the start goes on.
  writeFileSync(join(other, 'board.json'), '{"port": 14203, "tasks": [ {"port": 14204 ');
  w.notices.length = 0;
  writeFileSync(join(w.root, 'projects', 'p1', 'board.json'), '{}');
  const fresh: Card = { id: 'c9', title: 'New', column: 'ready' };
  w.board([fresh]);
  const got = await portFor(p, 'c9');
  assert.equal(got, 14200);
  assert.equal(w.notices.length, 1);
  assert.match(w.notices[0]!, /^The board of Blog did not load\. Its ports were read off the file for this start\. .+board\.json: /);

  // Every port held.
  const tasks = Array.from({ length: 800 }, (_, i) => ({ id: `x${i}`, title: 'x', column: 'review', port: 14200 + i }));
  writeFileSync(join(other, 'board.json'), JSON.stringify({ version: 2, tasks }));
  await assert.rejects(portFor(p, 'c9'), { message: 'Every port from 14200 to 14999 is held by a project.' });
});

test("a count's read of the running turns that answers after a newer one does not undo it", async () => {
  const answers: ((t: unknown) => void)[] = [];
  let hold = false;
  const w = await startWorld({ turns_running: () => (hold ? new Promise((r) => answers.push(r)) : []) });
  w.board([{ column: 'backlog' }]);
  hold = true;
  const count = slots.refreshCounts();
  await until(() => answers.length === 1, "the count's read");
  // A turn begins: its news asks again, and that newer answer comes back first.
  w.host.emit('turns', null);
  await until(() => answers.length === 2, "the turn's read");
  answers[1]!([{ card: 'c1', action: 'Lint' }]);
  await until(() => slots.workingCount() === 1, 'the turn counted');
  answers[0]!([]);
  await count;
  assert.equal(slots.workingCount(), 1, 'the older answer is dropped');
});

test('the agents list: the open project first, running turns, sessions of other instances and unseen agents', async () => {
  const w = await startWorld({
    turns_running: () => [
      { card: 'c2', action: 'Lint' },
      { card: '', action: 'Nightly' },
    ],
    machine_agents: () => 4,
  });
  w.board([
    { column: 'development', started: true },
    { title: 'Linted', column: 'backlog' },
    { title: 'Resting', column: 'review' },
    { title: 'Quiet', column: 'backlog' },
  ]);
  w.sessions.add('c1');
  w.sessions.add('zz9');
  setLive('p1', 'c1', { session: true, sub: 'working' });
  await slots.refreshCounts();
  // c1 works, c2 has a turn, and one turn has no card.
  assert.equal(slots.workingCount(), 3);
  assert.deepEqual(await agentsList(), [
    { project: 'Shop', title: 'Card 1', card: 'c1', projectId: 'p1', column: 'Development', needs: null },
    { project: 'Shop', title: 'Linted', card: 'c2', projectId: 'p1', column: 'Lint · running' },
    { project: 'Shop', title: 'Resting', card: 'c3', projectId: 'p1', column: 'Review', needs: 'review' },
    { project: 'Another Morvex on this machine', title: 'morvex-zz9', column: '' },
    { project: 'Another Morvex on this machine', title: 'An agent this Morvex cannot see', column: '' },
    { project: 'Another Morvex on this machine', title: 'An agent this Morvex cannot see', column: '' },
  ]);
});

test('the agents list counts a card whose agent waits at the folder-trust prompt as needing the person', async () => {
  const { loadTrusted } = await import('../../../web/board/attention');
  const w = await startWorld({ turns_running: () => [], machine_agents: () => 0 });
  w.board([{ column: 'development', started: true }]);
  w.sessions.add('c1');
  // The session is up and no hook has come: the agent shows its trust prompt for the untrusted worktree.
  setLive('p1', 'c1', { session: true, sub: null });
  await loadTrusted();
  const rows = await agentsList();
  assert.deepEqual(
    rows.map((r) => [r.card, r.needs]),
    [['c1', 'untrusted']],
  );
});
