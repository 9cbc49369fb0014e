// The card engine running in the real app: a card whose agent session lives shows on its tile what the agent's hook
// script writes to its log, with nothing else driving it; and a desktop notification about a card on another
// project's board, clicked, brings the window forward on that card.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

const readJson = <T>(path: string) => JSON.parse(readFileSync(path, 'utf8')) as T;

/** A project with one repo and, when given, one started card in Development. */
function project(box: Sandbox, id: string, name: string, card?: { id: string; title: string }): void {
  const repo = join(box.dir, 'code', name);
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'first');
  const folder = join(box.state, 'projects', id);
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name, repos: [{ name, path: repo, defaultBranch: 'main' }] }));
  const tasks = card ? [{ ...card, column: 'development', repos: [name], started: true, branch: `morvex/${card.id}-x` }] : [];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
  // A started card's agent got past Claude Code's trust prompt: its worktree is trusted. Else an adopted session whose
  // state is not known yet soon reads "untrusted" rather than "starting".
  if (card) {
    const settings = join(box.env.HOME!, '.claude.json');
    const was = existsSync(settings) ? readJson<{ projects: Record<string, unknown> }>(settings) : { projects: {} };
    was.projects[join(folder, 'work', card.id, name)] = { hasTrustDialogAccepted: true };
    writeFileSync(settings, JSON.stringify(was));
  }
}

/** The stand-in notification service on the test's bus: records posts, clicks on request. */
function notificationService(env: NodeJS.ProcessEnv) {
  const proc = spawn(join(buildDir, 'tests', 'fake-notifications'), [], { env });
  const lines: string[] = [];
  createInterface({ input: proc.stdout! }).on('line', (l) => lines.push(l));
  const exited = new Promise((r) => proc.on('exit', r));
  return {
    lines,
    posted: () => lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l) as { id: number; summary: string; body: string }),
    say: (command: string) => proc.stdin!.write(command + '\n'),
    stop: async () => {
      proc.kill('SIGTERM');
      await exited;
    },
  };
}

/** The sandbox's tmux server, as the app runs it. */
const tmuxOf =
  (env: NodeJS.ProcessEnv) =>
  (...args: string[]) =>
    spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env, encoding: 'utf8' });

/** What an agent's hooks do: the app's own hook script, the payload on its standard input. */
function hookOf(box: Sandbox, env: NodeJS.ProcessEnv) {
  return (project: string, card: string, payload: Record<string, unknown>) => {
    const r = spawnSync('sh', [join(box.state, 'bin', 'morvex-hook'), card], {
      input: JSON.stringify(payload),
      env: { ...env, MORVEX_EVENTS: join(box.state, 'projects', project, 'events'), MORVEX_AGENT: 'claude' },
      encoding: 'utf8',
    });
    assert.equal(r.status, 0, r.stderr);
  };
}

const text = async (driver: Driver, css: string) =>
  (await driver.send('POST', '/execute/sync', { script: 'return document.querySelector(arguments[0])?.textContent ?? null', args: [css] })) as
    string | null;

test('hook lines written by the hook script show on the live tile', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  project(box, 'p1', 'shop', { id: 'c1', title: 'Fix login' });
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const tmux = tmuxOf(env);
  const hook = hookOf(box, env);
  // The agent runs in its session from before the window started.
  assert.equal(tmux('new-session', '-d', '-s', 'morvex-c1', 'sleep 600').status, 0);
  const app = await driveApp(env);
  try {
    const { driver } = app;
    const tile = '.card[data-card="c1"]';
    /** A failed wait with what the log, the board and the page held. */
    const explain = async (e: Error) => {
      const log = readFileSync(join(box.state, 'projects', 'p1', 'events', 'c1.jsonl'), 'utf8');
      const board = readFileSync(join(box.state, 'projects', 'p1', 'board.json'), 'utf8');
      const page = await driver.send('POST', '/execute/sync', {
        script:
          'return [...document.querySelectorAll(".notice-text")].map((n) => n.textContent).join(" | ") + " || " + document.querySelector(arguments[0])?.outerHTML',
        args: [tile],
      });
      throw new Error(`${e.message}\nlog: ${log}\nboard: ${board}\npage: ${page}`);
    };
    await until(async () => (await text(driver, `${tile} .state`)) === 'starting', 'the adopted session, state not known yet', 30000);

    hook('p1', 'c1', { hook_event_name: 'UserPromptSubmit', session_id: 's-1' });
    await until(async () => (await text(driver, `${tile} .state`)) === 'working', 'the tile working').catch(explain);
    hook('p1', 'c1', { hook_event_name: 'Notification', session_id: 's-1', message: 'Claude needs your permission' });
    await until(async () => (await text(driver, `${tile} .state`)) === 'waiting', 'the tile waiting').catch(explain);
    // The tile needs the person: marked, with the state word alone (no second word for the reason).
    await until(
      async () =>
        (await driver.send('POST', '/execute/sync', {
          script: 'return document.querySelector(arguments[0]).classList.contains("attention")',
          args: [tile],
        })) === true || undefined,
      'the tile needing the person',
    ).catch(explain);
    assert.equal(((await text(driver, `${tile} .card-status`)) ?? '').split('waiting').length, 2, 'the word once');
    const board1 = JSON.parse(readFileSync(join(box.state, 'projects', 'p1', 'board.json'), 'utf8')) as {
      tasks: { id: string; claudeSessionId?: string; consumedEvents?: number }[];
    };
    assert.deepEqual([board1.tasks[0]!.claudeSessionId, board1.tasks[0]!.consumedEvents], ['s-1', 2]);
  } finally {
    await app.stop();
    tmux('kill-server');
    box.cleanup();
  }
});

test('a notification about a card on another board, clicked, opens that board with the card selected', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  project(box, 'p1', 'shop');
  project(box, 'p2', 'docs', { id: 'd1', title: 'Write the guide' });
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const tmux = tmuxOf(env);
  const hook = hookOf(box, env);
  assert.equal(tmux('new-session', '-d', '-s', 'morvex-d1', 'sleep 600').status, 0);
  const service = notificationService(env);
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => service.lines.includes('ready'), 'the notification service');
    await until(async () => (await driver.count('.board .column[data-column=development]')) === 1, 'the shop board', 30000);
    // Another window takes the keyboard: the app is in the background once its page has heard so (a loaded app
    // may still be handling its own earlier focus when the root takes it).
    const root = spawnSync('xwininfo', ['-root'], { env, encoding: 'utf8' }).stdout.match(/Window id: (0x[0-9a-f]+)/)![1]!;
    await until(
      async () => {
        spawnSync('xdotool', ['windowfocus', root], { env });
        await new Promise((r) => setTimeout(r, 200));
        return (await driver.send('POST', '/execute/sync', { script: 'return document.hasFocus()', args: [] })) === false;
      },
      'the app in the background',
      30000,
    );
    // The docs board is followed once it is brought up; its first attention pass writes its file.
    await until(async () => existsSync(join(box.state, 'projects', 'p2', 'attention.json')), "the docs board's first attention pass", 30000);
    hook('p2', 'd1', { hook_event_name: 'Notification', session_id: 's-2', message: 'Claude is waiting for your input' });
    const [post] = await until(async () => (service.posted().length > 0 ? service.posted() : undefined), 'the notification', 20000).catch(
      (e: Error) => {
        const files = ['events/d1.jsonl', 'attention.json', 'board.json'].map(
          (f) => `${f}: ${readFileSync(join(box.state, 'projects', 'p2', f), 'utf8')}`,
        );
        throw new Error(`${e.message}\n${files.join('\n')}\nservice: ${service.lines.join(' | ')}`);
      },
    );
    assert.deepEqual([post!.summary, post!.body], ['Write the guide', 'Waiting · docs']);

    service.say(`invoke ${post!.id} default`);
    await until(async () => (await driver.count('.card.selected[data-card="d1"]')) === 1, 'the notified card selected on its board', 20000);
    await until(
      async () => readJson<{ selected?: string }>(join(box.state, 'projects', 'p2', 'board.json')).selected === 'd1',
      'the selection stored',
    );
    const active = readJson<{ activeProjectId: string; openProjectIds: string[] }>(join(box.state, 'active.json'));
    assert.deepEqual([active.activeProjectId, active.openProjectIds], ['p2', ['p1', 'p2']]);
    assert.equal(service.posted().length, 1, 'one notification for one turn');
  } finally {
    await app.stop();
    await service.stop();
    tmux('kill-server');
    box.cleanup();
  }
});

test(
  'coming back to the window from another program re-reads tmux: a session that ended meanwhile is seen gone',
  { timeout: budget(240000) },
  async () => {
    const box = sandbox();
    project(box, 'p1', 'shop', { id: 'c1', title: 'Fix login' });
    writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
    const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const tmux = tmuxOf(env);
    assert.equal(tmux('new-session', '-d', '-s', 'morvex-c1', 'sleep 600').status, 0);
    const app = await driveApp(env);
    try {
      const { driver } = app;
      const tile = '.card[data-card="c1"]';
      await until(async () => (await text(driver, `${tile} .state`)) === 'starting', 'the adopted session', 30000);
      const focused = async () => (await driver.send('POST', '/execute/sync', { script: 'return document.hasFocus()', args: [] })) === true;
      const root = spawnSync('xwininfo', ['-root'], { env, encoding: 'utf8' }).stdout.match(/Window id: (0x[0-9a-f]+)/)![1]!;
      await until(
        async () => {
          spawnSync('xdotool', ['windowfocus', root], { env });
          await new Promise((r) => setTimeout(r, 200));
          return !(await focused());
        },
        'the app in the background',
        30000,
      );
      // The session ends while the person works elsewhere; nothing tells the app (the session has no death watch).
      assert.equal(tmux('kill-session', '-t', '=morvex-c1').status, 0);
      const windows = spawnSync('xdotool', ['search', '--onlyvisible', 'morvex'], { env, encoding: 'utf8' })
        .stdout.trim()
        .split('\n')
        .filter(Boolean);
      assert.ok(windows.length > 0, 'the app window found');
      await until(
        async () => {
          spawnSync('xdotool', ['windowfocus', windows[0]!], { env });
          await new Promise((r) => setTimeout(r, 200));
          return await focused();
        },
        'the app in front again',
        30000,
      );
      // A session that ended without a stop leaves the tile with no state word.
      await until(async () => (await text(driver, `${tile} .state`)) === null, 'the ended session seen on the focus', 20000).catch(
        async (e: Error) => {
          throw new Error(`${e.message}; the tile shows ${await text(driver, `${tile} .state`)}; sessions: ${tmux('ls').stdout}`);
        },
      );
    } finally {
      await app.stop();
      tmux('kill-server');
      box.cleanup();
    }
  },
);
