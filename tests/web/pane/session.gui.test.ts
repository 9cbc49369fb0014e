// The session views in the real app: the panel follows a Claude Code transcript on disk through the
// shell's file plug-in, folds tool runs, folds itself with Ctrl+I and resizes by its handle; the
// terminal area shows a card's window until it ends, then leads back to the agent.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox } from '../../support/desktop';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

const line = (o: unknown) => JSON.stringify(o) + '\n';
const assistant = (id: string, content: unknown[]) => line({ type: 'assistant', message: { id, model: 'claude-test', content } });
const use = (id: string, name: string, input: object) => ({ type: 'tool_use', id, name, input });
const results = (ids: string[]) =>
  line({ type: 'user', message: { role: 'user', content: ids.map((id) => ({ type: 'tool_result', tool_use_id: id, content: `done ${id}` })) } });

const script = (driver: Driver, body: string) => driver.send('POST', '/execute/sync', { script: body, args: [] });
/**
 * The text of a line cut with an ellipsis when too long: WebKitWebDriver's element text answers empty
 * for those, so it is read from the page, after checking the line is laid out on screen.
 */
const cutText = (driver: Driver, css: string) =>
  script(
    driver,
    `const e = document.querySelector(${JSON.stringify(css)}); const r = e.getBoundingClientRect(); return r.width > 0 && r.height > 0 ? e.textContent : null;`,
  );

test('session panel: follows the transcript file, folds runs and itself, resizes', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const folder = join(box.env.HOME!, '.claude', 'projects', '-work-c1-api');
  mkdirSync(folder, { recursive: true });
  const file = join(folder, 's1.jsonl');
  writeFileSync(
    file,
    line({ type: 'user', cwd: '/work/c1/api', message: { role: 'user', content: 'Lines: api · src/a.ts:3–7\n\nwhy?' } }) +
      assistant('m1', [
        { type: 'text', text: 'Looking.' },
        use('t1', 'Read', { file_path: 'src/a.ts' }),
        use('t2', 'Grep', { pattern: 'login' }),
        use('t3', 'Bash', { command: 'npm test' }),
        use('t4', 'Edit', { file_path: 'src/a.ts' }),
        use('t5', 'Read', { file_path: 'src/b.ts' }),
      ]) +
      results(['t1', 't2', 't3', 't4', 't5']) +
      assistant('m2', [{ type: 'text', text: 'Between the runs.' }, use('t6', 'Read', { file_path: 'src/c.ts' })]),
  );

  const app = await driveApp(env);
  try {
    const { driver } = app;
    await driver.send('POST', '/url', { url: `morvex://app/test/session.html#panel&path=${encodeURIComponent(file)}` });
    await until(async () => (await driver.text('.tx-fold-button')) === '▸ 5 tool calls' || undefined, 'the folded run', 30000);
    assert.equal(await driver.text('.tx-chip'), 'a.ts:3–7');
    assert.equal(await driver.text('.tx-user-text'), 'why?');
    assert.equal(await driver.count('.tx-tool'), 1, 'the last run is short and drawn flat');
    assert.equal(await driver.text('.dock-state'), 'working');
    assert.equal(await driver.text('.dock-model'), 'claude-test');

    // Lines the agent adds arrive through the file watch or the poll.
    appendFileSync(file, results(['t6']) + assistant('m3', [{ type: 'text', text: 'All **green** now.' }]));
    await until(async () => (await driver.text('.md strong')) === 'green' || undefined, 'the appended reply');
    assert.equal(await cutText(driver, '.dock-last'), 'All **green** now.');

    await driver.click('.tx-fold-button');
    assert.equal(await driver.count('.tx-tool'), 6);

    // Ctrl+I in the composer folds the dock; the bar's button opens it again.
    await driver.type('#composer', '\uE009i\uE000');
    await until(async () => (await driver.count('.session-dock.open')) === 0 || undefined, 'the dock folding');
    assert.equal(await driver.count('.tx-tool'), 0);
    await driver.click('.dock-show');
    await until(async () => (await driver.count('.session-dock.open')) === 1 || undefined, 'the dock opening');

    // Dragging the handle up sets the height from the pointer to the dock's bottom.
    const box2 = (await script(
      driver,
      "const r = document.querySelector('.session-dock').getBoundingClientRect(); return [Math.round(r.left + 40), Math.round(r.top), Math.round(r.bottom)];",
    )) as number[];
    const [left, top, bottom] = box2 as [number, number, number];
    const target = top - 60;
    await driver.send('POST', '/actions', {
      actions: [
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [
            { type: 'pointerMove', origin: 'viewport', x: left, y: top + 1 },
            { type: 'pointerDown', button: 0 },
            { type: 'pointerMove', origin: 'viewport', x: left, y: target, duration: 100 },
            { type: 'pointerUp', button: 0 },
          ],
        },
      ],
    });
    const stored = await until(async () => Number(await driver.text('#height')) || undefined, 'the stored height');
    assert.ok(Math.abs(stored - (bottom - target)) <= 2, `height ${stored}, pointer ${bottom - target} above the bottom`);
    const drawn = (await script(driver, "return document.querySelector('.session-dock').getBoundingClientRect().height;")) as number;
    assert.ok(Math.abs(drawn - stored) <= 2, `drawn ${drawn}`);

    // A file that shrank is read again from its start.
    writeFileSync(file, line({ type: 'user', message: { role: 'user', content: 'Start over' } }));
    await until(
      async () => ((await driver.count('.tx-tool')) === 0 && (await driver.text('.tx-user-text')) === 'Start over') || undefined,
      'the fresh start',
    );
    assert.equal(await driver.text('#problems'), '');
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('terminal area: a window shows until it ends, then the way back to the agent', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const draw = (text: string) => `printf '\\033[2J\\033[H${text}\\r\\n'; exec sleep 600`;
  const tmux = (...args: string[]) => spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', ...args], { env, encoding: 'utf8' });
  assert.equal(
    tmux('-f', '/dev/null', 'new-session', '-d', '-s', 'morvex-c1', '-x', '100', '-y', '30', 'sh', '-c', draw('fake agent ready')).status,
    0,
  );
  assert.equal(tmux('new-window', '-d', '-t', '=morvex-c1', '-n', 'tests', 'sh', '-c', draw('tests are running')).status, 0);

  const app = await driveApp(env);
  try {
    const { driver } = app;
    await driver.send('POST', '/url', { url: 'morvex://app/test/session.html#area&window=tests' });
    await until(async () => (await driver.text('.xterm-rows')).includes('tests are running') || undefined, 'the window in the pane', 30000);
    assert.equal(await cutText(driver, '.terminal-where'), 'tests window');

    tmux('kill-window', '-t', '=morvex-c1:=tests');
    await until(async () => (await driver.count('[data-testid=window-gone]')) === 1 || undefined, 'the window-gone view');
    assert.equal(await driver.text('[data-testid=window-gone] p'), 'The tests window has ended.');
    assert.equal(await driver.count('.terminal-pane'), 0);

    await driver.click('[data-testid=window-gone] button');
    await until(async () => (await driver.text('.xterm-rows')).includes('fake agent ready') || undefined, "the agent's own terminal", 30000);
    assert.equal(await cutText(driver, '.terminal-where'), 'Claude Code');
    assert.equal(await driver.text('.terminal-session'), 'tmux · morvex-c1');
    assert.equal(await driver.text('#problems'), '');
  } finally {
    await app.stop();
    tmux('kill-server');
    box.cleanup();
  }
});
