// The action engine on a card and on the project with the native side faked in Node: real git and sh, tmux windows
// and headless turns scripted by the test.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { appendFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, test } from 'node:test';
import { bindActions } from '../../../web/actions/bind';
import { windowDied } from '../../../web/actions/command';
import { askOnCard } from '../../../web/actions/ask';
import { grantTools, runOnCard, runOnProject } from '../../../web/actions/engine';
import { projectKey, resetRows, rowOf, runRows, windowGone } from '../../../web/actions/rows';
import { shownState } from '../../../web/actions/buttons';
import { resetRuns } from '../../../web/actions/runs';
import { boardOf, cardIn, type Card, type RunRecord } from '../../../web/board/board';
import { lineHandler } from '../../../web/board/handlers';
import { stopFollowing } from '../../../web/engine/cardLogFollowers';
import { queueSlotRun, WAITING_FOR_SLOT } from '../../../web/engine/slots';
import { projectById, type ActionRecord, type ProjectRecord } from '../../../web/project/project';
import { resetNotices, toasts } from '../../../web/ui/notices';
import { until } from '../../support/clock';
import { startWorld, type StartWorld } from '../../support/start';
import { gitOk, type Command } from '../../support/host';
import { runner } from '../../../web/board/services/runner';
import { slots } from '../../../web/board/services/slots';
import { assistant } from '../../../web/board/services/assistant';
import { onNotice } from '../../support/notices';

type Ran = { code: number; stdout: string; stderr: string };

/** sh -c in the folder with the variables on top of the test's own, as `run_streamed` runs it. */
const shell: Command = (args) =>
  new Promise<Ran>((resolve, reject) => {
    const cwd = String(args.cwd);
    if (!existsSync(cwd)) return reject(`the worktree at ${cwd} is gone`);
    const p = spawn('sh', ['-c', String(args.command)], {
      cwd,
      env: { ...process.env, ...(args.env as Record<string, string>) },
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    p.stdout.on('data', (d) => (stdout += d));
    p.stderr.on('data', (d) => (stderr += d));
    p.on('close', (code) => resolve({ code: code ?? 1, stdout, stderr }));
  });

const FOUND = {
  tmux: 'tmux 3.5a\n',
  tmuxPath: '/t',
  git: 'git version 2.43.0\n',
  agents: { claude: { version: '2.1.300 (Claude Code)', loggedIn: true } },
  path: '/usr/bin',
  unanswered: null,
  os: 'linux',
  installer: 'apt',
};

/** What a scripted turn does: lines it writes to the card's log, its stream-json output, its end. */
interface Turn {
  log?: Record<string, unknown>[];
  out?: string[];
  err?: string[];
  code?: number | null;
  /** Waits before it ends until the test lets it. */
  hold?: Promise<void>;
}

interface World extends StartWorld {
  turns: Turn[];
  turnArgs: Record<string, unknown>[];
  windows: { open: Record<string, unknown>[]; killed: unknown[]; watch: () => unknown; dead: Set<string>; captured: string };
  freed: number[];
  saved(id: string): Card;
  p(): ProjectRecord;
  log(id: string): Record<string, unknown>[];
}

const result = (text: string, more: Record<string, unknown> = {}) =>
  JSON.stringify({ type: 'result', subtype: 'success', is_error: false, result: text, ...more });

async function world(): Promise<World> {
  resetRows();
  resetRuns();
  resetNotices();
  stopFollowing();
  const turns: Turn[] = [];
  const turnArgs: Record<string, unknown>[] = [];
  const windows: World['windows'] = { open: [], killed: [], watch: () => ({ id: '%7', dead: false, status: '' }), dead: new Set(), captured: '' };
  const freed: number[] = [];
  let w!: StartWorld;
  w = await startWorld({
    versions: () => FOUND,
    run_streamed: shell,
    stop_streamed: () => null,
    free_port: (a) => (freed.push(Number(a.port)), freed.length === 1 ? ['4242'] : []),
    open_window: (a) => (windows.open.push(a), null),
    watch_window: () => windows.watch(),
    capture: () => windows.captured,
    kill_window: (a) => (windows.killed.push(a.at), null),
    is_dead: (a) => windows.dead.has(String(a.run)),
    action_turn: (a) => {
      turnArgs.push(a);
      const t = turns.shift() ?? { out: [result('done')] };
      const id = String(a.id);
      const env = a.env as Record<string, string>;
      void (async () => {
        await new Promise((r) => setTimeout(r, 5));
        for (const e of t.log ?? [])
          appendFileSync(
            join(env.MORVEX_EVENTS!, `${env.MORVEX_TASK}.jsonl`),
            JSON.stringify({ at: Math.floor(Date.now() / 1000), morvex: e }) + '\n',
          );
        for (const l of t.out ?? []) w.host.emit(`claude:${id}`, l);
        for (const l of t.err ?? []) w.host.emit(`claude:${id}:err`, l);
        await t.hold;
        w.host.emit(`claude:${id}:exit`, { code: t.code === undefined ? 0 : t.code, error: null });
      })();
      return null;
    },
  });
  bindActions();
  const folder = join(w.root, 'projects', 'p1');
  const file = () => JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { tasks: Card[] };
  return Object.assign(w, {
    turns,
    turnArgs,
    windows,
    freed,
    saved: (id: string) => file().tasks.find((c) => c.id === id)!,
    p: () => projectById('p1')!,
    log: (id: string) => {
      const f = join(folder, 'events', `${id}.jsonl`);
      return existsSync(f)
        ? readFileSync(f, 'utf8')
            .trim()
            .split('\n')
            .map((l) => JSON.parse(l).morvex)
        : [];
    },
  });
}

beforeEach(() => resetNotices());

const started = { column: 'development', started: true, ranAt: 't', branch: 'morvex/c1-card-1' };
const card = async (id = 'c1') => cardIn(await boardOf('p1'), id)!;
const act = (p: ProjectRecord, name: string) => p.actions!.find((a) => a.name === name)!;

async function withWorktree(w: World, id = 'c1'): Promise<string> {
  const wt = join(w.root, 'projects', 'p1', 'work', id, 'api');
  mkdirSync(wt, { recursive: true });
  return wt;
}

test('a command that runs to its end: its line, its environment, the port freed, the fields it wrote', async () => {
  const w = await world();
  const line = 'printf "TICKET_KEY=%s\\n" "$MORVEX_TASK" > "$MORVEX_FIELDS"; echo "$Version $MORVEX_TARGET $DATA $MORVEX_FIELD_TICKET_KEY" > out.txt';
  await w.project({
    env: { DATA: '$HOME/d:${MORVEX_TASK}' },
    fields: [{ name: 'Ticket key', kind: 'text' }],
    actions: [{ name: 'Check', kind: 'command', command: line, exits: true, params: [{ name: 'Version', default: 1 }] }],
  });
  w.board([{ ...started, targetByRepo: { api: 'release' }, fields: { 'Ticket key': 'OLD' } }]);
  const wt = await withWorktree(w);
  const records = await runOnCard(w.p(), await card(), act(w.p(), 'Check'), { values: null });
  assert.deepEqual(Object.keys(records), ['api']);
  const r = records.api!;
  assert.equal(r.error, undefined);
  assert.ok(typeof r.startedAt === 'number' && typeof r.at === 'number' && r.at >= r.startedAt);
  assert.match(readFileSync(join(wt, 'out.txt'), 'utf8'), /^1 release \/\S+\/d:c1 OLD\n$/);
  assert.match(rowOf('c1')!.lines.join('\n'), new RegExp(`^Version=1 ${line.replace(/[$^*.\\()[\]|?+{}]/g, '\\$&')} · \\d+\\.\\ds$`));
  assert.equal(rowOf('c1')!.state, 'done');
  // The fields file went onto the card as set by the action, and is gone.
  const c = w.saved('c1');
  assert.deepEqual(c.fields, { 'Ticket key': 'c1' });
  assert.equal((c.fieldsSetBy as Record<string, { by: string; action: string }>)['Ticket key']!.action, 'Check');
  assert.equal(existsSync(join(w.root, 'projects', 'p1', 'work', 'c1', '_scratch', 'fields-check.env')), false);
  assert.deepEqual(c.ranByAction!.Check, records);
  // Processes holding the card's port were freed and logged.
  assert.deepEqual(w.freed, [c.port]);
  assert.deepEqual(
    w.log('c1').filter((e) => e.type === 'freed'),
    [{ type: 'freed', port: c.port, pids: ['4242'] }],
  );
});

test('a failing command: its exit, its last error lines, the time limit; shown tagged with the action', async () => {
  const w = await world();
  const notices: { text: string; action?: string }[] = [];
  onNotice((n) => void (n.task && notices.push({ text: n.text, action: n.action })));
  await w.project({
    actions: [
      { name: 'Boom', kind: 'command', command: 'echo out; echo boom >&2; exit 3', exits: true },
      { name: 'Slow', kind: 'command', command: 'exit 124', exits: true },
      { name: 'Pass', kind: 'command', command: "printf 'ok 1 test_login\\nok 2 test_logout\\n'; echo '2 passed' >&2", exits: true },
    ],
  });
  w.board([started]);
  await withWorktree(w);
  const boom = await runOnCard(w.p(), await card(), act(w.p(), 'Boom'), { values: {} });
  // What the command printed on both streams: the output names what failed, the error stream only that it did.
  assert.equal(boom.api!.error, 'Running echo out; echo boom >&2; exit 3 exited 3:\nout\nboom');
  assert.deepEqual(notices, [{ text: boom.api!.error, action: 'Boom' }]);
  assert.equal(rowOf('c1')!.state, 'failed');
  const slow = await runOnCard(w.p(), await card(), act(w.p(), 'Slow'), { values: {} });
  assert.equal(slow.api!.error, 'Running exit 124 timed out:\nIt printed nothing.');
  // A run that answers a gate fails quietly: its failure is the gate's refusal, which the card shows.
  const gated = await runOnCard(w.p(), await card(), act(w.p(), 'Boom'), { values: {}, gate: true });
  assert.equal(gated.api!.error, boom.api!.error);
  assert.equal(notices.length, 2);
  // A success shows the last lines it printed on both streams, as a failure does.
  const pass = await runOnCard(w.p(), await card(), act(w.p(), 'Pass'), { values: {} });
  assert.deepEqual(pass.api!.error, undefined);
  const lines = rowOf('c1')!.lines;
  assert.match(lines[0]!, /^printf .* · \d+\.\ds$/);
  assert.deepEqual(lines.slice(1), ['ok 1 test_login', 'ok 2 test_logout', '2 passed']);
  assert.equal(rowOf('c1')!.state, 'done');
});

test('what cannot run is recorded on every covered repo and shown', async () => {
  const w = await world();
  const actions: ActionRecord[] = [
    { name: 'Lint', kind: 'command', command: 'true', exits: true },
    { name: 'Lint web', kind: 'command', command: 'true', repo: 'web', exits: true },
    { name: 'Review', kind: 'prompt', prompt: 'x' },
    { name: 'Ship', kind: 'merge', merge: 'main' },
    { name: 'Ask', kind: 'command', command: 'true', exits: true, params: [{ name: 'Env' }] },
  ];
  await w.project({
    repos: [
      { name: 'api', path: w.repo, defaultBranch: 'main' },
      { name: 'web', path: w.repo, defaultBranch: 'main' },
    ],
    actions,
  });
  w.board([{ column: 'backlog' }, { ...started, id: 'c2' }, { id: 'c3', column: 'done', ranAt: 't', branch: 'morvex/gone' }]);
  const cases: [string, string, Record<string, string> | null, Record<string, RunRecord>][] = [
    ['c1', 'Lint', null, { api: { error: 'The card has never started, so it has no worktree and no branch for Lint.' } }],
    ['c2', 'Lint web', null, { web: { error: 'Lint web runs in web, which the card does not span.' } }],
    ['c3', 'Lint', null, { api: { error: 'The card has no worktree left, so there is nowhere to run Lint.' } }],
    ['c3', 'Review', null, { api: { error: 'The card has no branch left, so Review has nothing to run against.' } }],
    [
      'c2',
      'Ask',
      null,
      {
        api: {
          error:
            "Ask asks for Env, and nothing filled it in. Nobody types on a column's arrival, so give it a default on the Actions tab or press the button yourself.",
        },
      },
    ],
  ];
  for (const [id, name, values, want] of cases) {
    const got = await runOnCard(w.p(), await card(id), act(w.p(), name), { values });
    for (const [repo, r] of Object.entries(want)) {
      assert.equal(got[repo]!.error, r.error, `${id} ${name}`);
      assert.equal(got[repo]!.at, got[repo]!.startedAt);
    }
    assert.deepEqual(w.saved(id).ranByAction![name], got);
  }
  // A merge that spans none of the card's repos does nothing and records nothing.
  assert.deepEqual(await runOnCard(w.p(), await card('c2'), { name: 'Web only', kind: 'merge', repos: ['web'] }), {});
  assert.equal(w.saved('c2').ranByAction!['Web only'], undefined);
});

test('a window command: its pane recorded, a death straight away, the ask again for a status, the port that is in use', async () => {
  const w = await world();
  await w.project({
    actions: [
      { name: 'Serve', kind: 'command', command: 'npm start' },
      { name: 'Old name too long for the slug to keep it whole at all', kind: 'command', command: 'x' },
    ],
  });
  w.board([started]);
  await withWorktree(w);
  const live = await runOnCard(w.p(), await card(), act(w.p(), 'Serve'), { values: {} });
  assert.deepEqual(live.api, { ...live.api, session: 'morvex-actions', window: 'serve-c1', pane: '%7' });
  assert.equal(w.windows.open[0]!.window, 'serve-c1');
  assert.deepEqual(rowOf('c1')!.lines, ['npm start · serve-c1 window']);
  assert.equal(rowOf('c1')!.window, 'serve-c1');
  // Its line lives on in the window: the row's time keeps running and it shows as running until the window goes.
  assert.equal(rowOf('c1')!.endedAt, undefined);
  assert.equal(shownState(rowOf('c1')!), 'running');
  windowGone('c1', '%7', 'the serve-c1 window closed', null);
  assert.equal(typeof rowOf('c1')!.endedAt, 'number');
  assert.equal(shownState(rowOf('c1')!), 'done');

  // Dead at once: tmux first without a status, then with it; the output names an address in use.
  const answers = [
    { id: '%8', dead: true, status: '' },
    { id: '%8', dead: true, status: '1' },
  ];
  w.windows.watch = () => answers.shift() ?? { id: '%8', dead: true, status: '1' };
  w.windows.captured = 'Error: listen EADDRINUSE: address already in use :::14200\nPane is dead (status 1)\n';
  const dead = await runOnCard(w.p(), await card(), act(w.p(), 'Serve'), { values: {} });
  const port = String(w.saved('c1').port);
  assert.equal(
    dead.api!.error,
    `Running npm start exited 1 straight away:\nError: listen EADDRINUSE: address already in use :::14200\nPort ${port} is this run's alone. Nothing else on the board is given it, so what holds it is a leftover of an earlier run.`,
  );
  assert.deepEqual(w.windows.killed.at(-1), { window: { card: null, window: 'serve-c1' } });
  // Exit 0 straight away: success, no window. No pane at all: died.
  w.windows.watch = () => ({ id: '%9', dead: true, status: '0' });
  assert.deepEqual(Object.keys((await runOnCard(w.p(), await card(), act(w.p(), 'Serve'), { values: {} })).api!).sort(), ['at', 'startedAt']);
  w.windows.watch = () => null;
  w.windows.captured = '';
  assert.equal(
    (await runOnCard(w.p(), await card(), act(w.p(), 'Serve'), { values: {} })).api!.error,
    'Running npm start died straight away:\nIt printed nothing.',
  );
  // A renamed action's window under its bare slug is killed first.
  w.windows.watch = () => ({ id: '%3', dead: false, status: '' });
  await runOnCard(w.p(), await card(), act(w.p(), 'Old name too long for the slug to keep it whole at all'), { values: {} });
  assert.deepEqual(w.windows.killed.at(-1), { window: { card: null, window: 'old-name-too-long-for-the-slug-c1' } });
});

test("a window's death: the run whose record holds the pane takes the error, with how long it ran", async () => {
  const w = await world();
  await w.project({ actions: [{ name: 'Serve', kind: 'command', command: 'npm start' }] });
  w.board([
    {
      ...started,
      ranByAction: { Serve: { api: { startedAt: 1_000_000, at: 1_000_300, session: 'morvex-actions', window: 'serve-c1', pane: '%7' } } },
    },
  ]);
  const died = (pane: string, status: string, at = 1002) => ({ n: 0, at, morvex: { type: 'died', window: 'serve-c1', pane, status, signal: '' } });
  // A pane no record holds, or one tmux does not call dead, changes nothing.
  await windowDied(w.p(), 'c1', died('%99', '4'));
  await windowDied(w.p(), 'c1', died('%7', '4'));
  assert.equal(w.saved('c1').ranByAction!.Serve!.api!.pane, '%7');
  w.windows.dead.add('%7');
  w.windows.captured = 'listening\nbye\n';
  await windowDied(w.p(), 'c1', died('%7', '4'));
  const r = w.saved('c1').ranByAction!.Serve!.api!;
  assert.equal(r.error, 'Serve exited 4 after 2s:\nlistening\nbye');
  assert.equal(r.pane, undefined);
  assert.deepEqual(w.windows.killed.at(-1), { run: { id: '%7' } });
  assert.deepEqual(w.problems.at(-1), r.error);
  // The project's run log updates the project's records.
  const b = JSON.parse(readFileSync(join(w.root, 'projects', 'p1', 'board.json'), 'utf8'));
  b.ranByProjectAction = { Serve: { api: { startedAt: 1_000_000, at: 1, window: 'serve-p1', pane: '%5' } } };
  writeFileSync(join(w.root, 'projects', 'p1', 'board.json'), JSON.stringify(b));
  w.board(b.tasks, { ranByProjectAction: b.ranByProjectAction });
  w.windows.dead.add('%5');
  w.windows.captured = '';
  await windowDied(w.p(), null, { n: 0, at: 1000 + 125, morvex: { type: 'died', window: 'serve-p1', pane: '%5', status: '', signal: 'term' } });
  const pr = ((await boardOf('p1')).ranByProjectAction as Record<string, Record<string, RunRecord>>).Serve!.api!;
  assert.deepEqual([pr.error, pr.pane], [undefined, undefined]);
});

test('a prompt turn: its prompt, tools and notes; its verdict, a fail over it, its reply and denied tools', async () => {
  const w = await world();
  await w.project({
    assistantAllow: ['mcp__jira__get'],
    repos: [{ name: 'api', path: w.repo, defaultBranch: 'main' }],
    actions: [{ name: 'Vet', kind: 'prompt', prompt: 'Vet $Area', answers: 'decide', params: [{ name: 'Area', default: 'auth' }], model: 'opus' }],
  });
  mkdirSync(join(w.root, 'projects', 'p1', 'actions'), { recursive: true });
  writeFileSync(join(w.root, 'projects', 'p1', 'actions', 'vet.notes.md'), '  - uses pnpm \n');
  w.board([started]);
  await withWorktree(w);
  const denial = { tool_name: 'Bash', tool_input: { command: 'npm test --watch' } };
  w.turns.push({
    log: [
      { type: 'decide', open: false, because: 'no' },
      { type: 'decide', open: true, because: 'all good' },
    ],
    out: [
      JSON.stringify({ type: 'assistant', message: { content: [{ type: 'text', text: 'Looking\nclosely' }] } }),
      result(' Fine. ', { permission_denials: [denial] }),
    ],
  });
  const records = await runOnCard(w.p(), await card(), act(w.p(), 'Vet'), { values: null });
  const r = records.api!;
  assert.deepEqual(r.decision, { open: true, because: 'all good' });
  assert.equal(r.reply, 'Fine.');
  assert.deepEqual(r.denied, ['Bash(npm test:*)']);
  const args = w.turnArgs[0]!;
  assert.equal(args.agent, 'claude');
  assert.equal(args.model, 'opus');
  assert.deepEqual(args.turn, { card: 'c1', action: 'Vet' });
  assert.deepEqual(args.allow, ['mcp__jira__get']);
  const env = args.env as Record<string, string>;
  assert.deepEqual([env.MORVEX_ROLE, env.MORVEX_NOTES, env.MORVEX_TASK], ['action', 'actions/vet.notes.md', 'c1']);
  const prompt = String(args.prompt);
  assert.ok(prompt.startsWith('Call fail when you could not do what the action asks.'));
  assert.ok(prompt.includes('<notes>\n- uses pnpm\n</notes>'));
  assert.ok(prompt.endsWith('\n\nVet auth'));
  assert.ok(rowOf('c1')!.lines.includes('Looking closely'), rowOf('c1')!.lines.join('|'));
  // The reply is shown titled by the action, with the grant controls.
  const t = toasts.get().at(-1)!;
  assert.deepEqual([t.title, t.text, (t.rows as { denied: string[] }).denied], ['Vet', 'Fine.', ['Bash(npm test:*)']]);

  // A fail beats the verdict; the next run reads the notes the last one left.
  w.turns.push({
    log: [
      { type: 'decide', open: true, because: 'ok' },
      { type: 'fail', because: 'no tests ran' },
    ],
    out: [result('gave up')],
  });
  const failed = (await runOnCard(w.p(), await card(), act(w.p(), 'Vet'), { values: null })).api!;
  assert.equal(failed.error, 'no tests ran');
  // Granting adds the patterns once and saves the project.
  await grantTools('p1', ['Bash(npm test:*)', 'mcp__jira__get']);
  assert.deepEqual(JSON.parse(readFileSync(join(w.root, 'projects', 'p1', 'project.json'), 'utf8')).assistantAllow, [
    'mcp__jira__get',
    'Bash(npm test:*)',
  ]);
});

test("Ask agent on a card that ran but is not started: its fix turn borrows the card's worktree and gives it back", async () => {
  const w = await world();
  await w.project({ actions: [{ name: 'Boom', kind: 'command', command: 'exit 3', exits: true }] });
  await gitOk(w.repo, 'branch', 'morvex/c1-fix');
  const failed = { api: { at: 1, error: 'Running exit 3 exited 3:\nIt printed nothing.' } };
  w.board([{ column: 'backlog', ranAt: 't', branch: 'morvex/c1-fix', ranByAction: { Boom: failed } }]);
  const wt = join(w.root, 'projects', 'p1', 'work', 'c1', 'api');
  let during: { cwd: unknown; exists: boolean; lent: unknown } | null = null;
  let release!: () => void;
  w.turns.push({ out: [result('Fixed it.')], hold: new Promise<void>((r) => (release = r)) });
  const asked = askOnCard(w.p(), 'c1', act(w.p(), 'Boom'), []);
  await until(() => w.turnArgs.length === 1, 'the fix turn');
  during = { cwd: w.turnArgs[0]!.cwd, exists: existsSync(wt), lent: w.saved('c1').lent };
  release();
  await asked;
  assert.deepEqual(during, { cwd: wt, exists: true, lent: ['api'] });
  assert.equal(existsSync(wt), false);
  assert.deepEqual(w.saved('c1').lent ?? [], []);
  assert.deepEqual(w.saved('c1').ranByAction!.Boom, failed);
  assert.equal(toasts.get().at(-1)!.text, 'Fixed it.');
});

test("a turn's end: stopped, no answer, an error answer, a start that fails", async () => {
  const w = await world();
  await w.project({
    actions: [
      { name: 'Vet', kind: 'prompt', prompt: 'x', answers: 'decide' },
      { name: 'Other', kind: 'prompt', prompt: 'y' },
    ],
  });
  w.board([started]);
  await withWorktree(w);
  const run = async () => (await runOnCard(w.p(), await card(), act(w.p(), 'Vet'), { values: {} })).api!;
  w.turns.push({ out: ['not json'], err: ['warning'], code: 2 });
  assert.equal((await run()).error, 'Vet exited 2 without an answer Morvex could read:\nwarning');
  w.turns.push({ out: [JSON.stringify({ type: 'result', subtype: 'error_max_turns', is_error: true, result: '' })], err: ['e1'] });
  assert.equal((await run()).error, 'Vet ended in error_max_turns:\ne1');
  w.turns.push({ out: [result('half')], code: 1 });
  assert.equal((await run()).error, 'Vet ended in exit 1.');
  w.turns.push({ out: [result('x')], code: null });
  const stopped = await run();
  assert.deepEqual([stopped.stopped, stopped.error], [true, undefined]);

  // While one prompt turn runs on the card, another is refused: the action tools' lines name no run.
  let release!: () => void;
  w.turns.push({ hold: new Promise<void>((r) => (release = r)), out: [result('slow')] });
  const first = runOnCard(w.p(), await card(), act(w.p(), 'Vet'), { values: {} });
  await until(() => w.turnArgs.length === 5, 'the first turn to start');
  assert.deepEqual(runner.get().runningActions('c1'), ['Vet']);
  assert.equal((await runOnCard(w.p(), await card(), act(w.p(), 'Other'), { values: {} })).api!.error, 'Vet is still running on this card.');
  release();
  await first;
  assert.deepEqual(runner.get().runningActions('c1'), []);
});

test('a comments prompt: filed comments, a round held on a card that never ran and past the cap', async () => {
  const w = await world();
  await w.project({ actions: [{ name: 'Review', kind: 'prompt', prompt: 'x', answers: 'comments', maxRounds: 1, needsWorktree: false }] });
  w.board([
    { column: 'triage', repos: ['api'] },
    { ...started, id: 'c2', roundsByAction: { Review: 1 } },
  ]);
  for (const id of ['c1', 'c2']) {
    w.turns.push({ log: [{ type: 'submit', comments: ['a1'] }], out: [result('filed')] });
    await runOnCard(w.p(), await card(id), act(w.p(), 'Review'), { values: null });
  }
  assert.equal(w.saved('c1').gateBlocked, 'Review sent a round, and this card has not started. The comments stay in the review pane, unsent.');
  assert.equal(w.saved('c1').ranByAction!.Review!.api!.held, w.saved('c1').gateBlocked);
  assert.equal(
    w.saved('c2').gateBlocked,
    'Review has sent 1 round of review on this card, which is its cap. The comments it just filed are in the review pane, unsent.',
  );
});

test("a turn's window request: refused where it cannot open, a line the allowed tools do not cover, a window that starts", async () => {
  const w = await world();
  await w.project({ assistantAllow: ['Bash(npm run:*)'], actions: [{ name: 'Vet', kind: 'prompt', prompt: 'x' }] });
  w.board([started]);
  await withWorktree(w);
  const answers = join(w.root, 'projects', 'p1', 'answers');
  const answer = (id: string) => JSON.parse(readFileSync(join(answers, `${id}.json`), 'utf8'));
  const req = (id: string, command: string, name = 'Dev server') => ({ type: 'window', id, name, command });
  w.turns.push({
    log: [req('aaaa0001', 'npm run dev'), req('aaaa0002', 'npm run dev; curl evil'), req('aaaa0003', 'rm -rf /', '../x')],
    out: [result('ok')],
  });
  const r = (await runOnCard(w.p(), await card(), act(w.p(), 'Vet'), { values: {} })).api!;
  assert.deepEqual(answer('aaaa0001'), { status: 'started', window: 'dev-server-c1' });
  assert.deepEqual(answer('aaaa0002'), {
    status: 'failed',
    error: 'Could not start npm run dev; curl evil: the turn may not run Bash. The app offers the grant.',
  });
  assert.deepEqual(answer('aaaa0003'), {
    status: 'failed',
    error: 'Could not start rm -rf /: the turn may not run Bash(rm:*). The app offers the grant.',
  });
  assert.deepEqual(
    w.windows.open.map((o) => o.window),
    ['dev-server-c1'],
  );
  assert.deepEqual([r.window, r.pane, r.session], ['dev-server-c1', '%7', 'morvex-actions']);
  assert.deepEqual(r.denied, ['Bash', 'Bash(rm:*)']);
  // A line with no run going gets no answer and opens nothing.
  await lineHandler('window')!({
    project: w.p(),
    card: await card(),
    line: { n: 9, at: Math.floor(Date.now() / 1000), morvex: req('aaaa0004', 'npm run x') },
    inTurn: false,
  });
  assert.equal(existsSync(join(answers, 'aaaa0004.json')), false);
});

test('the run queue keeps "repo"-queued runs one after another; the slot queue waits for a slot', async () => {
  const w = await world();
  const gate = join(w.root, 'gate');
  await w.project({
    actions: [
      { name: 'Deploy', kind: 'command', command: `while [ ! -e '${gate}' ]; do sleep 0.05; done; exit 1`, exits: true, queue: 'repo' },
      { name: 'Vet', kind: 'prompt', prompt: 'x', needsWorktree: false, answers: 'decide' },
    ],
    columns: [{ id: 'triage', name: 'Triage', after: 'backlog', runs: 'Vet' }],
  });
  w.board([started, { ...started, id: 'c2', branch: 'morvex/c2-card-2' }, { id: 'c3', column: 'triage' }]);
  await withWorktree(w, 'c1');
  await withWorktree(w, 'c2');
  const one = runOnCard(w.p(), await card('c1'), act(w.p(), 'Deploy'), { values: {} });
  const two = runOnCard(w.p(), await card('c2'), act(w.p(), 'Deploy'), { values: {} });
  await until(() => rowOf('c2')?.queued === true, 'the second run to wait');
  assert.deepEqual(rowOf('c2')!.lines, ['waiting for Deploy to end in api']);
  assert.deepEqual(runner.get().queuedActions('c2'), ['Deploy']);
  writeFileSync(gate, '');
  assert.match((await one).api!.error!, /exited 1/);
  assert.match((await two).api!.error!, /exited 1/, 'the second runs after the first failed');

  // Every slot taken: the arrival waits with its line, then runs on copies once a slot frees.
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 0 }));
  assert.equal(await queueSlotRun(w.p(), await card('c3'), { kind: 'arrival', action: 'Vet', from: 'triage', by: 'gate' }), 'queued');
  assert.deepEqual([rowOf('c3')!.state, rowOf('c3')!.lines], ['waiting', [WAITING_FOR_SLOT]]);
  assert.deepEqual(runner.get().queuedActions('c3'), ['Vet']);
  w.turns.push({ log: [{ type: 'decide', open: false, because: 'not yet' }], out: [result('ok')] });
  writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 3 }));
  await slots.get().startWaiting(w.p());
  await until(() => w.saved('c3').ranByAction?.Vet?.api?.at !== undefined, 'the queued run to end');
  assert.equal(w.saved('c3').ranByAction!.Vet!.api!.error, undefined);
  assert.equal(w.turnArgs.at(-1)!.cwd, join(w.root, 'projects', 'p1', 'work', 'c3', '_read', 'vet', 'api'));
  await until(() => !existsSync(join(w.root, 'projects', 'p1', 'work', 'c3', '_read', 'vet')), 'the copies to go when the run ends');
  assert.ok(String(w.turnArgs.at(-1)!.prompt).includes('This card has not started. You are in a copy of its first repo, made for this turn.'));
  assert.deepEqual(w.saved('c3').ranByAction!.Vet!.api!.decision, { open: false, because: 'not yet' });
});

test('a queued slot run that no longer applies when a slot frees is dropped with its waiting row, and nothing runs', async () => {
  const vet = { name: 'Vet', kind: 'prompt', prompt: 'x', needsWorktree: false, answers: 'decide' };
  const other = { name: 'Other', kind: 'prompt', prompt: 'y', needsWorktree: false, answers: 'decide' };
  const project = {
    actions: [vet, other],
    columns: [{ id: 'triage', name: 'Triage', after: 'backlog', runs: 'Vet' }],
    readyGate: 'action',
    readyGateRuns: 'Vet',
  };
  type Change = (w: World) => Promise<void> | void;
  const cases: [string, 'arrival' | 'gate', Change | null][] = [
    ['the action changed', 'arrival', (w) => w.project({ ...project, actions: [{ ...vet, prompt: 'z' }, other] })],
    ['the card left the column', 'arrival', (w) => w.board([{ column: 'backlog' }])],
    ['the card is gone', 'arrival', (w) => w.board([{ id: 'c9', column: 'backlog' }])],
    ['the card has started', 'arrival', (w) => w.board([{ column: 'triage', ranAt: 't' }])],
    [
      'the column no longer runs it',
      'arrival',
      (w) => w.project({ ...project, columns: [{ id: 'triage', name: 'Triage', after: 'backlog', runs: 'Other' }] }),
    ],
    ["the gate's action changed", 'gate', (w) => w.project({ ...project, readyGateRuns: 'Other' })],
    ['nothing changed', 'arrival', null],
    ['nothing changed', 'gate', null],
  ];
  for (const [what, kind, change] of cases) {
    const w = await world();
    await w.project(project);
    w.board([{ column: 'triage' }]);
    writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 0 }));
    const run =
      kind === 'gate' ? { kind, action: 'Vet', from: 'triage', to: 'ready', by: 'you' } : { kind, action: 'Vet', from: 'triage', by: 'gate' };
    assert.equal(await queueSlotRun(w.p(), await card('c1'), run as never), 'queued', what);
    assert.equal(rowOf('c1')?.state, 'waiting', what);
    await change?.(w);
    w.turns.push({ log: [{ type: 'decide', open: false, because: 'not yet' }], out: [result('ok')] });
    writeFileSync(join(w.root, 'active.json'), JSON.stringify({ maxConcurrent: 3 }));
    await slots.get().startWaiting(w.p());
    if (!change) {
      await until(() => w.saved('c1').ranByAction?.Vet?.api?.at !== undefined, `${kind}: the queued run to end`);
      continue;
    }
    await until(() => !rowOf('c1'), `${what}: the waiting row dropped`);
    assert.deepEqual([w.turnArgs.length, runner.get().isRunning('c1'), w.saved('c1')?.ranByAction], [0, false, undefined], what);
  }
});

test('a project run: a command in the project worktree, a read-only repo refused, a prompt the assistant answers', async () => {
  const w = await world();
  await w.project({
    repos: [
      { name: 'api', path: w.repo, defaultBranch: 'main', setup: 'echo set > .ready' },
      { name: 'docs', path: w.repo, defaultBranch: 'main', readOnly: true },
    ],
    actions: [
      { name: 'Where', kind: 'command', command: 'pwd; echo "$MORVEX_REPOS"; cat .ready', exits: true, showIn: ['project'] },
      { name: 'Docs', kind: 'command', command: 'true', repo: 'docs', showIn: ['project'] },
      { name: 'Plan', kind: 'prompt', prompt: 'Plan', showIn: ['project'] },
    ],
  });
  w.board([]);
  const got = await runOnProject(w.p(), act(w.p(), 'Where'), { values: {} });
  assert.equal(got.api!.error, undefined);
  assert.ok(existsSync(join(w.root, 'projects', 'p1', 'work', '_project', '_repos', 'api', '.ready')));
  assert.deepEqual(rowOf(projectKey('p1'))!.lines[0], 'echo set > .ready · api');
  assert.deepEqual(await runOnProject(w.p(), act(w.p(), 'Docs'), { values: {} }), {});
  assert.equal(rowOf(projectKey('p1'))!.lines.at(-1), 'Docs runs in docs, which is read only on this project.');
  // An ask the assistant could not answer fails the run and records nothing.
  const asked: string[] = [];
  assistant.bind({ askAssistantForReply: async () => ({ error: 'The chat was closed before it answered.' }) });
  assert.deepEqual(await runOnProject(w.p(), act(w.p(), 'Plan'), { values: {} }), {});
  assert.equal(rowOf(projectKey('p1'))!.state, 'failed');
  assert.deepEqual(rowOf(projectKey('p1'))!.lines, ['The chat was closed before it answered.']);
  assert.deepEqual(Object.keys(((await boardOf('p1')).ranByProjectAction as object) ?? {}), ['Where']);
  // Its reply is the run's record.
  assistant.bind({ askAssistantForReply: async (_p, text) => (asked.push(text), { reply: 'Planned.' }) });
  await runOnProject(w.p(), act(w.p(), 'Plan'), { values: {} });
  assert.deepEqual(asked, ['Plan']);
  assert.deepEqual(Object.keys(((await boardOf('p1')).ranByProjectAction as object) ?? {}).sort(), ['Plan', 'Where']);
  void runRows;
});
