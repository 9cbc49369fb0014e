// A page frame whose script never yields stops the window's whole page: the shell notices within seconds, ends the
// page's web process, and the window comes back on the Board with a notice naming the page; the project's stored
// mode no longer brings the page back at the next start. WebDriver drives the frame in; its session ends with the
// web process, so what the window shows after the reload is read by the self-test script, which runs at every load.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { App, privateDesktop, readJson, sandbox, waitFor } from '../support/desktop';
import { driveApp, until } from '../support/webdriver';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
const NOTICE = 'The page “Spinning page” held the window, so Morvex ended it and went back to the Board. It stays closed until you open it again.';

// On the app's page: waits for a mode to be drawn and, on the Board, a moment for the notices; answers what it sees.
const OBSERVE = `
  const seen = () => ({
    href: location.href,
    board: !!document.querySelector('.board-pane'),
    library: !!document.querySelector('.mode-area[data-mode=library]'),
    notices: [...document.querySelectorAll('[data-testid=notice]')].map((n) => n.textContent),
  });
  if (!location.href.endsWith('/index.html')) return seen();
  for (let i = 0; i < 300; i++) {
    const s = seen();
    if (s.library || (s.board && (s.notices.length > 0 || i > 30))) return s;
    await new Promise((r) => setTimeout(r, 100));
  }
  return seen();
`;

type Seen = { href: string; board: boolean; library: boolean; notices: string[] };

test(
  'a frame running while(true){} gets the window restarted on the Board with a notice, and it stays there',
  { timeout: budget(300000) },
  async () => {
    const box = sandbox();
    const folder = join(box.state, 'projects', 'p1');
    mkdirSync(join(folder, 'events'), { recursive: true });
    writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [] }));
    writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'library' }));
    writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
    const script = join(box.dir, 'observe.js');
    writeFileSync(script, OBSERVE);
    const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address, MORVEX_SELFTEST: script };
    const mode = () => (JSON.parse(readFileSync(join(folder, 'board.json'), 'utf8')) as { mode?: string }).mode;
    const result = join(box.state, 'selftest', 'main.json');
    const seen = () => (readJson(result) as { value?: Seen } | undefined)?.value;

    const app = await driveApp(env);
    try {
      const { driver } = app;
      await until(async () => (await driver.count('.mode-area[data-mode=library]')) > 0, 'the Library, the stored mode', 30000);
      await driver.send('POST', '/url', { url: 'morvex://app/test/frames.html' });
      await until(async () => (await driver.count('#stage')) > 0, 'the frame test page', 30000);
      await waitFor(() => seen()?.href.endsWith('/test/frames.html'), 10000, 'the self-test on the test page');
      const html = '<!doctype html><title>Spinning page</title><p>spins</p><script>while (true) {}</script>';
      await driver.run(
        "document.dispatchEvent(new CustomEvent('frame-test', { detail: arguments[0] }))",
        JSON.stringify({ key: 1, html, title: 'Spinning page' }),
      );

      const back = await waitFor(
        () => {
          const s = seen();
          return s?.href.endsWith('/index.html') && s.board ? s : undefined;
          // A page that has not answered the watch yet has its start grace (30 s) before the watch acts, then the reload.
        },
        120000,
        'the window back on its page',
      ).catch((e: Error) => {
        // Whether the watch acted, and what the reloaded page showed last, tell a slow reload from a watch that never fired.
        throw new Error(`${e.message}; the self-test saw last ${JSON.stringify(seen())}; the app's stderr ends:\n${app.stderr()}`);
      });
      assert.deepEqual({ board: back.board, library: back.library, notices: back.notices }, { board: true, library: false, notices: [NOTICE] });
      // How soon is the watch's own rule (a page that never answered yet gets the start grace); the notice shows it acted.
      assert.equal(mode(), 'board');
    } finally {
      await app.stop();
    }

    // The next start draws the Board, and says nothing of the hang again.
    writeFileSync(result, '{}');
    const again = new App(env);
    try {
      const next = await waitFor(
        () => {
          const s = seen();
          return s?.href.endsWith('/index.html') ? s : undefined;
        },
        60000,
        'the next start',
      );
      assert.deepEqual({ board: next.board, library: next.library, notices: next.notices }, { board: true, library: false, notices: [] });
    } finally {
      await again.stop();
      box.cleanup();
    }
  },
);
