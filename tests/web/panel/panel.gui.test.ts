// The file-a-task panel in the real app: the global shortcut (also with NumLock on) opens one undecorated window
// placed on the pointer's monitor, pressing it again keeps one, the notice without a project, a stored size kept,
// and a second instance told that the shortcut is taken.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

const xenv = () => ({ ...process.env, DISPLAY: x.display });
const xdo = (...args: string[]) => spawnSync('xdotool', args, { env: xenv(), encoding: 'utf8' });
const panels = () => xdo('search', '--onlyvisible', '--name', '^File a task$').stdout.split('\n').filter(Boolean);

function geometry(id: string): { x: number; y: number; width: number; height: number } {
  const out = xdo('getwindowgeometry', id).stdout;
  const [, px, py] = /Position: (-?\d+),(-?\d+)/.exec(out)!;
  const [, w, h] = /Geometry: (\d+)x(\d+)/.exec(out)!;
  return { x: Number(px), y: Number(py), width: Number(w), height: Number(h) };
}

function wmState(id: string): string {
  return spawnSync('xprop', ['-id', id, '_NET_WM_STATE'], { env: xenv(), encoding: 'utf8' }).stdout;
}

function withProject(box: Sandbox): void {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: box.dir, defaultBranch: 'main' }] }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
}

const press = () => xdo('key', 'ctrl+alt+shift+n');

/** Where the test build notes what has become ready. */
const readyFile = (box: Sandbox) => join(box.dir, 'ready');

/** Waits until the app holds the shortcut: the page takes it once it has read its settings, after the first board. */
async function shortcutHeld(box: Sandbox): Promise<void> {
  const file = readyFile(box);
  await until(async () => existsSync(file) && /^shortcut /m.test(readFileSync(file, 'utf8')), 'the shortcut held', 30000);
}

/** Drives the panel's own page: WebDriver sees each of the app's windows; answers the main window's handle. */
async function usePanel(driver: Driver): Promise<string> {
  const main = (await driver.send('GET', '/window')) as string;
  const panel = await until(async () => (await driver.windows()).find((h) => h !== main), 'the panel among the windows', 30000);
  await driver.use(panel);
  return main;
}

/** Presses Escape in the panel's form, as its user would, and drives the main window again. */
async function closePanel(driver: Driver): Promise<void> {
  if (!panels().length) return;
  const main = await usePanel(driver);
  await until(async () => (await driver.count('.capture-title')) > 0, 'the form in the panel', 30000);
  // The window goes with the key, so the command may end without its window.
  await driver.type('.capture-title', '\uE00C').catch((e: Error) => {
    if (!/no such window/.test(e.message)) throw e;
  });
  await until(async () => panels().length === 0, 'the panel closing', 20000);
  await driver.use(main);
}

async function noticeTexts(driver: Driver): Promise<string[]> {
  return (await driver.send('POST', '/execute/sync', {
    script: 'return [...document.querySelectorAll(".notice-text")].map((n) => n.textContent)',
    args: [],
  })) as string[];
}

test('the shortcut opens one panel on the pointer monitor; a second instance cannot take it', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  withProject(box);
  const calls = join(box.dir, 'calls');
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_TEST_READY: readyFile(box), MORVEX_TEST_CALLS: calls };
  const app = await driveApp(env);
  const other = sandbox();
  let second: Awaited<ReturnType<typeof driveApp>> | undefined;
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.project-tab')) === 1, 'the board', 30000);
    xdo('mousemove', '960', '540');
    await shortcutHeld(box);
    press();
    const [id] = await until(async () => (panels().length ? panels() : undefined), 'the panel', 30000);
    const g = geometry(id!);
    assert.deepEqual([g.x, g.y, g.width], [700, 277, 520]);
    const state = wmState(id!);
    for (const atom of ['_NET_WM_STATE_ABOVE', '_NET_WM_STATE_STICKY', '_NET_WM_STATE_SKIP_TASKBAR']) assert.ok(state.includes(atom), state);
    // The window follows its content once the form shows.
    await until(async () => geometry(id!).height !== 249 || undefined, 'the panel following its content', 20000).catch(() => undefined);
    assert.ok(geometry(id!).height >= 98);

    // The app answers a second press by opening the panel it has (the bridge notes each call in the calls file).
    const opened = () =>
      existsSync(calls)
        ? readFileSync(calls, 'utf8')
            .split('\n')
            .filter((l) => / panel_open$/.test(l)).length
        : 0;
    const before = opened();
    press();
    await until(async () => opened() > before, 'the second press answered', 30000);
    assert.deepEqual(panels(), [id]);

    await closePanel(driver);
    press();
    await until(async () => (panels().length === 1 ? true : undefined), 'the panel again', 30000);
    await closePanel(driver);
    xdo('key', 'Num_Lock');
    try {
      press();
      await until(async () => (panels().length === 1 ? true : undefined), 'the panel with NumLock on', 30000);
    } finally {
      xdo('key', 'Num_Lock');
    }
    await closePanel(driver);

    // A second instance on the same display: the combination is held.
    second = await driveApp({ ...other.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
    const texts = await until(
      async () => {
        const t = await noticeTexts(second!.driver);
        return t.some((s) => s.startsWith('Could not take')) ? t : undefined;
      },
      'the notice of the second instance',
      30000,
    );
    assert.ok(
      texts.some((s) => /^Could not take Ctrl\+Alt\+Shift\+N for filing a task from anywhere: .+\. Another app may already hold it\.$/.test(s)),
      texts.join('\n'),
    );
  } finally {
    await second?.stop();
    await app.stop();
    other.cleanup();
    box.cleanup();
  }
});

test('without a project the panel opens at its stored size; sizes that are not numbers are refused', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ panelSize: { width: 640, height: 300 } }));
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_TEST_READY: readyFile(box) };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('[data-testid=start-screen]')) > 0, 'the start screen', 30000);
    xdo('mousemove', '--sync', '100', '100');
    await shortcutHeld(box);
    press();
    const [id] = await until(async () => (panels().length ? panels() : undefined), 'the panel', 30000);
    const placed = { x: 640, y: 260, width: 640, height: 300 };
    await until(async () => JSON.stringify(geometry(id!)) === JSON.stringify(placed), 'the panel placed', 20000).catch(() => {
      assert.deepEqual(geometry(id!), placed);
    });

    // Back to the board: the panel goes.
    await driver.send('POST', '/execute/sync', {
      script: "document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id: 'pc', cmd: 'panel_close', args: {} }) }))",
      args: [],
    });
    await until(async () => panels().length === 0, 'the panel gone', 20000);

    // panel_open refuses sizes that are not numbers with the decoder's sentence.
    const answer = (await driver.send('POST', '/execute/async', {
      script: `const done = arguments[0];
        document.addEventListener('morvex:deliver', (e) => { for (const m of JSON.parse(e.detail)) if (m.reply === 'sz') done(m.err ?? 'ok'); });
        document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id: 'sz', cmd: 'panel_open', args: { size: { width: 'wide', height: 1 } } }) }));`,
      args: [],
    })) as string;
    assert.equal(answer, 'invalid args `size` for command `panel_open`: invalid type: string "wide", expected f64');
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('"Open the board" in the notice shows the board and closes the panel', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_TEST_READY: readyFile(box) };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('[data-testid=start-screen]')) > 0, 'the start screen', 30000);
    await shortcutHeld(box);
    press();
    await until(async () => (panels().length ? panels() : undefined), 'the panel', 30000);
    const main = await usePanel(driver);
    await until(async () => (await driver.count('.capture-board')) > 0, 'the notice in the panel', 30000);
    await driver.click('.capture-board');
    await until(async () => panels().length === 0, 'the panel gone after "Open the board"', 20000);
    await driver.use(main);
    assert.ok((await driver.count('[data-testid=start-screen]')) > 0);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('a title typed in the panel and Enter files the card in Backlog; the panel goes', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  withProject(box);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_TEST_READY: readyFile(box) };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.project-tab')) === 1, 'the board', 30000);
    await shortcutHeld(box);
    press();
    await until(async () => (panels().length ? panels() : undefined), 'the panel', 30000);
    await usePanel(driver);
    await until(async () => (await driver.count('.capture-title')) > 0, 'the form in the panel', 30000);
    await driver.type('.capture-title', 'Tidy the footer\uE007');
    await until(async () => panels().length === 0, 'the panel gone after filing', 20000);
    const board = JSON.parse(readFileSync(join(box.state, 'projects', 'p1', 'board.json'), 'utf8')) as { tasks: { title: string; column: string }[] };
    assert.deepEqual(
      board.tasks.map((t) => [t.title, t.column]),
      [['Tidy the footer', 'backlog']],
    );
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test("the panel's footer picks the agent and its model, and the card is filed with both", { timeout: budget(180000) }, async () => {
  const box = sandbox();
  withProject(box);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_TEST_READY: readyFile(box) };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.project-tab')) === 1, 'the board', 30000);
    await shortcutHeld(box);
    press();
    await until(async () => (panels().length ? panels() : undefined), 'the panel', 30000);
    await usePanel(driver);
    await until(async () => (await driver.count('.capture-agent .agent-model-picker')) > 0, 'the agent picker in the footer', 30000);

    // A listed model of Claude Code.
    await driver.click('.capture-agent .agent-model-picker');
    await until(async () => (await driver.count('.picker-row[data-value="claude:opus"]')) > 0, 'the model list', 20000);
    await driver.click('.picker-row[data-value="claude:opus"]');
    await until(
      async () => ((await driver.text('.capture-agent .agent-chip')).includes('opus') ? true : undefined),
      'the picked model on the chip',
      10000,
    );

    // Another agent, with a model typed in its field.
    await driver.click('.capture-agent .agent-model-picker');
    await until(async () => (await driver.count('input[aria-label="Codex model"]')) > 0, "Codex's model field", 20000);
    await driver.type('input[aria-label="Codex model"]', 'gpt-5.1-codex');
    await driver.click('.capture-title');
    await until(
      async () => ((await driver.text('.capture-agent .agent-chip')).includes('gpt-5.1-codex') ? true : undefined),
      'the typed model on the chip',
      10000,
    );

    await driver.type('.capture-title', 'Pick the model\uE007');
    await until(async () => panels().length === 0, 'the panel gone after filing', 20000);
    const board = JSON.parse(readFileSync(join(box.state, 'projects', 'p1', 'board.json'), 'utf8')) as {
      tasks: { title: string; agent?: string; model?: string }[];
    };
    assert.deepEqual(
      board.tasks.map((t) => [t.title, t.agent, t.model]),
      [['Pick the model', 'codex', 'gpt-5.1-codex']],
    );
  } finally {
    await app.stop();
    box.cleanup();
  }
});
