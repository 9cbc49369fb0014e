// The tray icon as a desktop's tray sees it: a stand-in StatusNotifierWatcher on a private session
// bus reads the menu over dbusmenu and clicks its items; the page is driven through WebKitWebDriver.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, realpathSync, statSync, watch, writeFileSync, type FSWatcher } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, buildDir, privateDesktop, sandbox, waitFor, windowsNamed } from '../support/desktop';
import { driveApp, until, type Driver } from '../support/webdriver';
import { Watcher, type Layout } from '../support/trayWatcher';
import { quiet, budget } from '../support/budget';

const { x, bus } = privateDesktop();

/** Calls a command from the page, as the web interface does. */
async function invoke(driver: Driver, cmd: string, args: object = {}): Promise<{ ok?: unknown; err?: string }> {
  return (await driver.send('POST', '/execute/async', {
    script: `
      const [cmd, args, done] = arguments;
      const id = 'tray-test-' + Math.random();
      const on = (e) => {
        for (const m of JSON.parse(e.detail)) if (m.reply === id) {
          document.removeEventListener('morvex:deliver', on);
          done('err' in m ? { err: m.err } : { ok: m.ok ?? null });
        }
      };
      document.addEventListener('morvex:deliver', on);
      document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id, cmd, args }) }));`,
    args: [cmd, args],
  })) as { ok?: unknown; err?: string };
}

/** The web processes of the app `pid` (a navigation may have left more than one): stopping them hangs the page. */
function webProcesses(pid: number): number[] {
  const found = spawnSync('pgrep', ['-P', String(pid), '-f', 'WebKitWebProcess'], { encoding: 'utf8' }).stdout.trim();
  assert.ok(found, 'the web process');
  return found.split('\n').map(Number);
}

/** Runs `body` with the app's page hung. */
async function withPageHung(pid: number, body: () => Promise<void>): Promise<void> {
  const pages = webProcesses(pid);
  for (const p of pages) process.kill(p, 'SIGSTOP');
  try {
    await body();
  } finally {
    for (const p of pages) process.kill(p, 'SIGCONT');
  }
}

const item = (l: Layout, label: string) => l.items.find((i) => i.label === label);
const labels = (l: Layout) => l.items.map((i) => (i.type === 'separator' ? '-' : i.label));

test('the tray menu over dbusmenu: items, marks, the waiting line and clicks', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  // The notify setting starts off, so its item starts unchecked.
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ notify: false }));
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const watcher = new Watcher(env);
  await watcher.ready;
  const app = await driveApp(env);
  const { driver } = app;
  try {
    // The page sent the settings at start.
    let layout = await until(
      async () => {
        const l = await watcher.layout();
        return item(l, 'File a task from anywhere')?.checked ? l : undefined;
      },
      'the menu with the page settings',
      30000,
    );
    assert.equal(layout.title, `Morvex — ${realpathSync(box.state)}`);
    // The image: a 44 x 44 PNG with alpha, in a folder only this user may read.
    assert.equal(statSync(layout.icon.themePath).mode & 0o777, 0o700);
    const png = readFileSync(join(layout.icon.themePath, `${layout.icon.name}.png`));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[25]], [44, 44, 6]);
    assert.deepEqual(labels(layout), [
      'Open Morvex',
      '-',
      'Notify when a card needs you',
      'File a task from anywhere',
      'Check for updates…',
      'Legal information',
      'Send feedback…',
      '-',
      'Quit when agents finish',
      'Quit Morvex',
      '-',
      'Stop all agents and quit',
    ]);
    assert.ok(layout.items.every((i) => i.enabled));
    const notify = item(layout, 'Notify when a card needs you')!;
    assert.equal(notify.toggle, 'checkmark');
    assert.equal(notify.checked, false);
    assert.deepEqual(item(layout, 'File a task from anywhere')!.shortcut, [['Control', 'Alt', 'Shift', 'n']]);
    assert.deepEqual(item(layout, 'Quit Morvex')!.shortcut, [['Control', 'q']]);
    assert.deepEqual(item(layout, 'Open Morvex')!.shortcut, []);

    // A click on the unchecked notify item goes to the page, which saves the setting and sends the mark:
    // while the page cannot answer, the item stays unchecked.
    await withPageHung(Number(readdirSync(join(box.state, 'running'))[0]), async () => {
      await watcher.click('Notify when a card needs you');
      await quiet(1000);
      assert.equal(item(await watcher.layout(), 'Notify when a card needs you')!.checked, false);
    });
    await until(async () => item(await watcher.layout(), 'Notify when a card needs you')!.checked || undefined, 'the saved mark');
    assert.equal(JSON.parse(readFileSync(join(box.state, 'active.json'), 'utf8')).notify, true);

    // The waiting line leads, disabled; the quit items change; the title follows.
    assert.deepEqual(await invoke(driver, 'quit_waiting', { waiting: 'Quit waits on x' }), { ok: null });
    layout = await watcher.layout();
    assert.deepEqual(labels(layout).slice(0, 3), ['Quit waits on x', '-', 'Open Morvex']);
    assert.equal(layout.items[0]!.enabled, false);
    assert.deepEqual(labels(layout).slice(-4), ['Quit now', 'Cancel quit', '-', 'Stop all agents and quit']);
    assert.equal(layout.title, 'Quit waits on x');

    // A shortcut that is no key combination: the error comes back, the menu still shows the line.
    const bad = await invoke(driver, 'menu_ticks', { notifying: true, anywhere: true, shortcut: 'Ctrl+Nope' });
    assert.equal(bad.err, '"Ctrl+Nope" is no valid key combination: unknown key "Nope"');
    layout = await watcher.layout();
    assert.equal(layout.items[0]!.label, 'Quit waits on x');
    assert.deepEqual(item(layout, 'File a task from anywhere')!.shortcut, []);

    // "Cancel quit" goes to the page, which clears the line. The watcher reads the title before the menu, so one
    // look can catch the two either side of the redraw: wait for both.
    await watcher.click('Cancel quit');
    const title = `Morvex — ${realpathSync(box.state)}`;
    layout = await until(async () => {
      const l = await watcher.layout();
      return l.items[0]!.label === 'Open Morvex' && l.title === title ? l : undefined;
    }, 'the normal menu and title again');

    // "Check for updates…" shows the window and the check's answer: this build names no update service.
    await watcher.click('Check for updates…');
    await until(
      async () => (await driver.text('[data-testid=notices]')).includes('Could not check for an update: no update service is set for this build'),
      'the check notice',
    );
  } finally {
    await app.stop();
    watcher.stop();
    box.cleanup();
  }
});

// Without MORVEX_HOME the app is the session's single instance: the new program starts once the old
// one has given the name up.
test('restart: the marker goes and comes back, the window and the tray show again', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  const env: NodeJS.ProcessEnv = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  delete env.MORVEX_HOME;
  const watcher = new Watcher(env);
  await watcher.ready;
  const app = await driveApp(env);
  const { driver } = app;
  const running = join(box.env.HOME!, '.morvex', 'running');
  let markerEvents: FSWatcher | undefined;
  try {
    await watcher.registeredPast(0);
    await until(async () => (await watcher.layout()).items.length > 0 || undefined, 'the tray', 30000);
    // Restart: the exit path removes the marker, the program starts again and marks and shows anew. The new
    // marker has the same name (the same pid): its removal and its making again are two events of the folder.
    const [marker] = readdirSync(running);
    let changes = 0;
    markerEvents = watch(running, (kind, name) => {
      if (kind === 'rename' && name === marker) changes++;
    });
    const trays = watcher.registrations;
    // Sent without waiting for an answer: the page that would answer ends with the process, which may also cut the
    // script's own return short.
    await driver
      .run(
        `document.dispatchEvent(new CustomEvent('morvex:call', { detail: JSON.stringify({ id: 'restart', cmd: 'plugin:process|restart', args: {} }) }))`,
      )
      .catch(() => {});
    // The restarted app has its tray again: a registration of its own, with its menu.
    await watcher.registeredPast(trays);
    await waitFor(() => changes >= 2 && existsSync(join(running, marker!)), 60000, 'the marker to go and come back');
    assert.deepEqual(readdirSync(running), [marker]);
    await waitFor(() => windowsNamed(x.display, 'morvex').length > 0, 60000, 'the main window again');
    await until(async () => (await watcher.layout()).items.length > 0 || undefined, 'the tray menu again', 30000);
  } finally {
    markerEvents?.close();
    await app.stop();
    // The restarted program is no child of the driver's any more: end it by its marker.
    for (const pid of existsSync(running) ? readdirSync(running) : []) {
      try {
        process.kill(Number(pid), 'SIGTERM');
      } catch {
        // already gone
      }
    }
    watcher.stop();
    box.cleanup();
  }
});

test(
  '"Quit Morvex" in the tray: a hung page raises the dialog; the page quits, the marker goes, the status is 0',
  { timeout: budget(120000) },
  async () => {
    const box = sandbox();
    const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
    const watcher = new Watcher(env);
    await watcher.ready;
    const app = new App(env);
    try {
      // The page has booted once it sent its settings (the shortcut is on by default).
      const { icon } = await until(
        async () => {
          const l = await watcher.layout();
          return item(l, 'File a task from anywhere')?.checked ? l : undefined;
        },
        'the tray with the page settings',
        60000,
      );
      const running = join(box.state, 'running');
      await waitFor(() => existsSync(running) && readdirSync(running).length === 1, 30000, 'the running marker');
      // The page must be listening before the click: its start clears the waiting line through a redraw.
      await waitFor(() => windowsNamed(x.display, 'morvex').length > 0, 30000, 'the main window');
      // A hung page: 5 seconds after the request, the native dialog offers to stop everything.
      await withPageHung(app.proc.pid!, async () => {
        await watcher.click('Quit Morvex');
        await waitFor(() => windowsNamed(x.display, 'The window is not responding').length > 0, 30000, 'the dialog');
      });
      // The page wakes, hears the request and quits by itself.
      let code: number | null | undefined;
      void app.exited.then((c) => (code = c));
      await until(
        async () => {
          await watcher.click('Quit Morvex').catch(() => {});
          await new Promise((r) => setTimeout(r, 1000));
          return code !== undefined || undefined;
        },
        'the app to quit',
        60000,
      );
      assert.equal(code, 0);
      assert.deepEqual(readdirSync(running), []);
      assert.equal(existsSync(icon.themePath), false, 'the icon folder goes with the app');
    } finally {
      await app.stop();
      watcher.stop();
      box.cleanup();
    }
  },
);

test('"Stop all agents and quit": this root\'s agents end and the app exits at once, without a dialog', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const tmux = (...args: string[]) => spawnSync(join(buildDir, 'morvex-tmux'), ['-L', 'morvex', ...args], { env, encoding: 'utf8' });
  const events = join(realpathSync(box.state), 'projects', 'p', 'events');
  assert.equal(tmux('new-session', '-d', '-s', 'morvex-c1', '-e', `MORVEX_EVENTS=${events}`, 'sleep 100').status, 0);
  const watcher = new Watcher(env);
  await watcher.ready;
  const app = new App(env);
  try {
    await until(async () => (await watcher.layout()).items.length > 0 || undefined, 'the tray', 30000);
    await watcher.click('Stop all agents and quit');
    assert.equal(await app.exited, 0);
    assert.notEqual(tmux('has-session', '-t', '=morvex-c1').status, 0);
  } finally {
    await app.stop();
    tmux('kill-server');
    watcher.stop();
    box.cleanup();
  }
});
