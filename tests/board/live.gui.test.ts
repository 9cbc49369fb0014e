// The card engine running in the real app: a card whose agent session lives shows on its tile what the agent's hook
// script writes to its log, with nothing else driving it; and a desktop notification about a card on another
// project's board, clicked, brings the window forward on that card.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, type Sandbox } from '../support/desktop';
import { driveApp, until, type Driver } from '../support/webdriver';

const { x, bus } = privateDesktop();

function git(dir: string, ...args: string[]): void {
  const r = spawnSync('git', ['-C', dir, ...args], { encoding: 'utf8', env: { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@t', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@t' } });
  assert.equal(r.status, 0, r.stderr);
}

/** A project with one repo and one started card in Development. */
function project(box: Sandbox, id: string, name: string, card: { id: string; title: string }): void {
  const repo = join(box.dir, 'code', name);
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'first');
  const folder = join(box.state, 'projects', id);
  mkdirSync(join(folder, 'events'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name, repos: [{ name, path: repo, defaultBranch: 'main' }] }));
  const tasks = [{ ...card, column: 'development', repos: [name], started: true, branch: `morvex/${card.id}-x` }];
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
}

/** The stand-in notification service on the test's bus: records posts, clicks on request. */
function notificationService(env: NodeJS.ProcessEnv) {
  const proc = spawn(join(buildDir, 'tests', 'fake-notifications'), [], { env });
  const lines: string[] = [];
  createInterface({ input: proc.stdout! }).on('line', (l) => lines.push(l));
  return {
    lines,
    posted: () => lines.filter((l) => l.startsWith('{')).map((l) => JSON.parse(l) as { id: number; summary: string; body: string }),
    say: (command: string) => proc.stdin!.write(command + '\n'),
    stop: () => proc.kill('SIGTERM'),
  };
}

const text = async (driver: Driver, css: string) =>
  (await driver.send('POST', '/execute/sync', { script: 'return document.querySelector(arguments[0])?.textContent ?? null', args: [css] })) as string | null;

test('hook lines show on the live tile; a clicked notification opens its card on the other tab', { timeout: 240000 }, async () => {
  const box = sandbox();
  project(box, 'p1', 'shop', { id: 'c1', title: 'Fix login' });
  project(box, 'p2', 'docs', { id: 'd1', title: 'Write the guide' });
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const tmux = (...args: string[]) => spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env, encoding: 'utf8' });
  // Both agents run in their sessions from before the window started.
  for (const id of ['c1', 'd1']) assert.equal(tmux('new-session', '-d', '-s', `morvex-${id}`, 'sleep 600').status, 0);
  /** What the agent's hooks do: the app's own hook script, the payload on its standard input. */
  const hook = (project: string, card: string, payload: Record<string, unknown>) => {
    const r = spawnSync('sh', [join(box.state, 'bin', 'morvex-hook'), card], {
      input: JSON.stringify(payload),
      env: { ...env, MORVEX_EVENTS: join(box.state, 'projects', project, 'events'), MORVEX_AGENT: 'claude' },
      encoding: 'utf8',
    });
    assert.equal(r.status, 0, r.stderr);
  };
  const service = notificationService(env);
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => service.lines.includes('ready'), 'the notification service');
    const tile = '.card[data-card="c1"]';
    await until(async () => (await text(driver, `${tile} .state`)) === 'starting', 'the adopted session, state not known yet', 30000);

    hook('p1', 'c1', { hook_event_name: 'UserPromptSubmit', session_id: 's-1' });
    await until(async () => (await text(driver, `${tile} .state`)) === 'working', 'the tile working');
    hook('p1', 'c1', { hook_event_name: 'Notification', session_id: 's-1', message: 'Claude needs your permission' });
    await until(async () => (await text(driver, `${tile} .state`)) === 'waiting', 'the tile waiting');
    await until(async () => (await text(driver, `${tile} .reason`)) === 'waiting', 'the reason on the tile');
    assert.ok(await driver.send('POST', '/execute/sync', { script: 'return document.querySelector(arguments[0]).classList.contains("attention")', args: [tile] }));
    const board1 = JSON.parse(readFileSync(join(box.state, 'projects', 'p1', 'board.json'), 'utf8')) as { tasks: { id: string; sessionId?: string; consumedEvents?: number }[] };
    assert.deepEqual([board1.tasks[0]!.sessionId, board1.tasks[0]!.consumedEvents], ['s-1', 2]);

    // The window is in the background: d1's agent on the other board waits, and the desktop is told once.
    const root = spawnSync('xwininfo', ['-root'], { env, encoding: 'utf8' }).stdout.match(/Window id: (0x[0-9a-f]+)/)![1]!;
    spawnSync('xdotool', ['windowfocus', root], { env });
    hook('p2', 'd1', { hook_event_name: 'Notification', session_id: 's-2', message: 'Claude is waiting for your input' });
    const [post] = await until(async () => (service.posted().length > 0 ? service.posted() : undefined), 'the notification', 20000);
    assert.deepEqual([post!.summary, post!.body], ['Write the guide', 'Waiting · docs']);

    // Clicking it opens the docs tab with its card selected.
    service.say(`invoke ${post!.id} default`);
    await until(async () => (await driver.count('.card.selected[data-card="d1"]')) === 1, 'the notified card selected on its board', 20000);
    const active = JSON.parse(readFileSync(join(box.state, 'active.json'), 'utf8')) as { activeProjectId: string; openProjectIds: string[] };
    assert.deepEqual([active.activeProjectId, active.openProjectIds], ['p2', ['p1', 'p2']]);
    const board2 = JSON.parse(readFileSync(join(box.state, 'projects', 'p2', 'board.json'), 'utf8')) as { selected?: string };
    assert.equal(board2.selected, 'd1');
    assert.equal(service.posted().length, 1);
  } finally {
    await app.stop();
    service.stop();
    tmux('kill-server');
    box.cleanup();
  }
});
