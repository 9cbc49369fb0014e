// Projects and tabs in the real app: the start screen makes the first project from a typed path, "New project…"
// adds a second through the GTK folder chooser, Ctrl+1/Ctrl+2 switch tabs, and a restart reopens both.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { chooseIn } from '../../support/chooser';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

function repo(at: string): string {
  mkdirSync(at, { recursive: true });
  git(at, 'init', '-q', '-b', 'main');
  git(at, 'commit', '-q', '--allow-empty', '-m', 'first');
  return at;
}

/** The UTF-8 titles of the app's top-level windows. */
export function windowTitles(display: string): string[] {
  const env = { ...process.env, DISPLAY: display };
  const ids = spawnSync('xdotool', ['search', '--onlyvisible', '--class', 'morvex'], { env, encoding: 'utf8' }).stdout.split('\n').filter(Boolean);
  return ids.map((id) => {
    const out = spawnSync('xprop', ['-id', id, '_NET_WM_NAME'], { env, encoding: 'utf8' }).stdout;
    return /= "(.*)"/.exec(out)?.[1] ?? '';
  });
}

const readJson = (path: string) => JSON.parse(readFileSync(path, 'utf8'));

async function key(driver: Driver, ...keys: string[]): Promise<void> {
  const down = keys.map((value) => ({ type: 'keyDown', value }));
  const up = [...keys].reverse().map((value) => ({ type: 'keyUp', value }));
  await driver.send('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [...down, ...up] }] });
}

const CONTROL = '\uE009';

async function tabNames(driver: Driver): Promise<string[]> {
  const n = await driver.count('.project-tab');
  const names: string[] = [];
  for (let i = 1; i <= n; i++) names.push(await driver.text(`.project-tab:nth-of-type(${i + 1}) .project-tab-name`));
  return names;
}

test('first project from the start screen, a second by the folder chooser, tabs switch and come back', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const alpha = repo(join(box.dir, 'code', 'alpha'));
  const beta = repo(join(box.dir, 'code', 'beta'));
  let app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('[data-testid=start-screen]')) > 0, 'the start screen', 30000);
    await driver.type('.start-path', alpha);
    await until(async () => (await driver.text('[data-testid=start-check]')).includes('branches from main'), 'the repository check');
    assert.equal(await driver.text('[data-testid=start-check]'), `${alpha} · branches from main`);
    await driver.click('.start-use');

    await until(async () => (await driver.count('.project-tab')) === 1, 'the first tab', 30000);
    assert.equal(await driver.text('.project-tab.on .project-tab-name'), 'alpha');
    assert.equal(await driver.count('.board-columns .column'), 6);
    const label = await driver.send('GET', `/element/${await driver.find('.column[data-column=development] .column-name')}/property/textContent`);
    assert.equal(label, 'Development');
    await until(async () => windowTitles(x.display).includes('Morvex — alpha'), 'the window title');

    const [first] = readdirSync(join(box.state, 'projects'));
    const project = readJson(join(box.state, 'projects', first!, 'project.json'));
    assert.deepEqual(project, { name: 'alpha', repos: [{ name: 'alpha', path: alpha, defaultBranch: 'main' }], ticketBranch: '{ticket}' });
    const board = await until(async () => {
      const b = readJson(join(box.state, 'projects', first!, 'board.json'));
      return b.dockOpen ? b : undefined;
    }, 'the first board');
    assert.equal(board.version, 2);
    assert.deepEqual(board.tasks, []);
    assert.equal(board.assistant.tabs[0].id, '1');
    assert.match(board.assistant.tabs[0].intro, /Suggest a first card/);
    // The open dock shows the welcome as chat 1's first reply.
    await until(async () => (await driver.count('.assistant-dock.open .assistant-chat .tx-text')) === 1, 'the welcome in the chat');
    assert.match(await driver.text('.assistant-chat .tx-text'), /^Welcome to Morvex\./);

    // A second project through the picker's "New project…" and the GTK folder chooser.
    await driver.click('.project-add');
    await driver.click('.project-menu .new-project');
    const xenv = { ...env };
    await until(
      async () => {
        const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^New project$'], { env: xenv, encoding: 'utf8' });
        return r.stdout.trim().split('\n').filter(Boolean)[0];
      },
      'the folder chooser',
      30000,
    );
    // "Open" with a folder's path in the location field takes that folder.
    await chooseIn(xenv.DISPLAY!, 'New project', beta, ['alt+o']);
    await until(async () => (await driver.count('.project-tab')) === 2, 'the second tab', 30000);
    assert.deepEqual(await tabNames(driver), ['alpha', 'beta']);
    // The new tab shows first; it becomes the active one once the open tabs are saved.
    await until(async () => (await driver.text('.project-tab.on .project-tab-name')) === 'beta', 'the second tab active');
    await until(async () => windowTitles(x.display).includes('Morvex — beta'), 'the title of the second');
    const second = readdirSync(join(box.state, 'projects')).find((id) => id !== first)!;
    // Its board is written with its first change; it has none yet.
    const board2Path = join(box.state, 'projects', second, 'board.json');
    const board2 = existsSync(board2Path) ? readJson(board2Path) : {};
    // Only the very first project on a fresh root gets the introduction.
    assert.equal(board2.dockOpen, undefined);
    assert.equal(board2.assistant, undefined);

    const active = () => readJson(join(box.state, 'active.json'));
    await key(driver, CONTROL, '1');
    await until(async () => (await driver.text('.project-tab.on .project-tab-name')) === 'alpha', 'Ctrl+1');
    await until(async () => active().activeProjectId === first, 'the active project saved');
    assert.deepEqual(active().openProjectIds, [first, second]);
    await until(async () => windowTitles(x.display).includes('Morvex — alpha'), 'the title back');
    await key(driver, CONTROL, '2');
    await until(async () => (await driver.text('.project-tab.on .project-tab-name')) === 'beta', 'Ctrl+2');
    await until(async () => active().activeProjectId === second, 'the second saved as active');

    await app.stop();
    app = await driveApp(env);
    await until(async () => (await app.driver.count('.project-tab')) === 2, 'both tabs after a restart', 30000);
    assert.deepEqual(await tabNames(app.driver), ['alpha', 'beta']);
    assert.equal(await app.driver.text('.project-tab.on .project-tab-name'), 'beta');
  } finally {
    await app.stop();
    box.cleanup();
  }
});
