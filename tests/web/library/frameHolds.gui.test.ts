// Agents' pages and tiles whose scripts never yield, or yield for a moment in every 8 s, never hold the window by
// themselves: an assistant turn that draws them leaves the window answering, each is named in a notice and opens only
// on its Open; once one holds the window the hang watch ends it within seconds, the window says which it was, and it
// stays closed until pressed again. The watch's thresholds are shortened for the test (held 3 s within 10 s).
// WebDriver's session ends with the web process the watch ends, so what the window shows after that reload is read by
// the self-test script, which runs at every load; each later step starts the app again under WebDriver.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop } from '../../support/actionWorld';
import { mcpServer } from '../../support/mcp';
import { pause } from '../../support/clock';
import { until, type Driver } from '../../support/webdriver';
import { waitFor } from '../../support/desktop';
import { budget } from '../../support/budget';

const world = actionDesktop();

const SPIN = (title: string) => `<title>${title}</title><p>spins</p><script>while (true) {}</script>`;
// Busy 8 s of every 8.05 s, from a moment after it loaded.
const BUSY = `<title>Busy page</title><p>busy</p><script>
setTimeout(function spin() { var t = Date.now(); while (Date.now() - t < 8000) {} setTimeout(spin, 50); }, 100);
</script>`;

/** How long the window takes to answer a script from WebDriver, in ms; a session that fails counts as no answer. */
async function answerTime(driver: Driver): Promise<number> {
  const t = Date.now();
  try {
    await driver.run('return 1');
  } catch {
    return Infinity;
  }
  return Date.now() - t;
}

/** Samples the window's answer times until `done` settles; answers the slowest. */
async function slowestWhile(driver: Driver, done: Promise<unknown>): Promise<number> {
  let over = false;
  void done.finally(() => (over = true));
  let slowest = 0;
  while (!over) {
    slowest = Math.max(slowest, await answerTime(driver));
    await pause(200);
  }
  return slowest;
}

// On the app's page after each load (the shell runs it once the reloaded page answers): once the Board shows a notice that a frame held the window, watches the window
// for 4 s (whether a frame shows by itself, how late a 100 ms timer runs) and answers what it saw and when.
const OBSERVE = `
  const loaded = Date.now();
  const seen = () => ({
    loaded,
    href: location.href,
    at: Date.now(),
    board: !!document.querySelector('.board-pane'),
    notices: [...document.querySelectorAll('[data-testid=notice] .notice-text')].map((n) => n.textContent),
  });
  for (let i = 0; i < 600; i++) {
    const s = seen();
    if (s.board && s.notices.some((t) => t.includes('held the window'))) {
      let frames = 0, late = 0;
      for (let j = 0; j < 40; j++) {
        const t = Date.now();
        await new Promise((r) => setTimeout(r, 100));
        late = Math.max(late, Date.now() - t - 100);
        frames = Math.max(frames, document.querySelectorAll('iframe.page-frame').length);
      }
      return { ...s, frames, late };
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  return seen();
`;
type Seen = { loaded: number; href: string; at: number; board: boolean; notices: string[]; frames?: number; late?: number };

const noticeOf = (what: 'page' | 'tile', name: string) => `.notice.decision[data-kind$="/${what}/${name}"]`;
const ended = (what: string, title: string) =>
  `The ${what} “${title}” held the window, so Morvex ended it and went back to the Board. It stays closed until you open it again.`;

test(
  'frames that hold the window open only on a press, and the watch ends them, names them and keeps them closed',
  { timeout: budget(600000) },
  async () => {
    const w = world({ actions: [], cards: [{ id: 'c1', column: 'backlog', started: true }] });
    mkdirSync(join(w.folder, 'events'), { recursive: true });
    const script = join(w.box.dir, 'observe.js');
    writeFileSync(script, OBSERVE);
    Object.assign(w.env, { MORVEX_TEST_HANG_MS: '3000,10000', MORVEX_SELFTEST: script });
    const result = join(w.box.state, 'selftest', 'main.json');
    const observed = () => {
      try {
        return (JSON.parse(readFileSync(result, 'utf8')) as { value?: Seen }).value;
      } catch {
        return undefined;
      }
    };
    /** After a press that lets a frame hold the window: the self-test's report from the reloaded page naming it. */
    const reloadNaming = (text: string) =>
      waitFor(
        () => {
          const o = observed();
          return o?.board && o.frames !== undefined && o.notices.includes(text) ? o : undefined;
        },
        60000,
        `the reloaded window naming it: ${text}`,
      ).catch((e: Error) => {
        throw new Error(`${e.message}; the self-test saw last ${JSON.stringify(observed())}`);
      });
    const mcp = mcpServer(w.folder, { MORVEX_ROLE: 'assistant', HOME: w.box.env.HOME!, MORVEX_HOME: w.box.state });
    try {
      let driver = await w.start();
      for (let i = 0; i < 150 && (await driver.count('.card[data-card="c1"]')) === 0; i++) await pause(200);

      // One assistant turn: three tiles and three pages that never yield, and a page busy 8 s of every 8.05 s. The
      // window answers within 1 s all along, and each is named in a notice.
      const turn = (async () => {
        for (const n of [1, 2, 3]) {
          const made = await mcp.call('set_tile', { name: `spin-${n}`, html: SPIN(`Spin tile ${n}`) });
          assert.equal(made.isError, false, made.text);
          const rules = await mcp.call('set_tile_recipe', { name: `spin-${n}`, recipe: { kind: 'board' } });
          assert.equal(rules.isError, false, rules.text);
        }
        for (const n of [1, 2, 3]) {
          const made = await mcp.call('set_page', { name: `spin-page-${n}`, html: SPIN(`Spin page ${n}`) });
          assert.equal(made.isError, false, made.text);
        }
        const busy = await mcp.call('set_page', { name: 'busy-page', html: BUSY });
        assert.equal(busy.isError, false, busy.text);
        for (const [what, name] of [
          ['tile', 'spin-1'],
          ['tile', 'spin-2'],
          ['tile', 'spin-3'],
          ['page', 'spin-page-1'],
          ['page', 'spin-page-2'],
          ['page', 'spin-page-3'],
          ['page', 'busy-page'],
        ] as const)
          for (let i = 0; (await driver.count(noticeOf(what, name))) === 0; i++) {
            if (i > 150) throw new Error(`no notice of the ${what} ${name}`);
            await pause(200);
          }
        await pause(3000);
      })();
      const slowest = await slowestWhile(driver, turn);
      await turn;
      // A second on an idle machine; a busy one answers as fast as it runs.
      assert.ok(slowest < budget(1000), `the window took ${slowest} ms to answer before any press`);
      assert.equal(await driver.count('iframe.page-frame'), 0, 'a frame showed before its press');
      assert.equal(await driver.text(`${noticeOf('page', 'spin-page-1')} .notice-text`), 'The assistant drew a new page, “Spin page 1”.');

      // The press on a page's Open: the page holds the window; within 10 s it answers again on the Board, names the
      // page, and the page does not open again by itself.
      const pressed = Date.now();
      await driver.click(`${noticeOf('page', 'spin-page-1')} .btn.primary`).catch(() => {});
      const back = await reloadNaming(ended('page', 'Spin page 1'));
      assert.ok(back.loaded - pressed < 10000, `the window answered again only after ${back.loaded - pressed} ms`);
      assert.deepEqual({ frames: back.frames, slow: back.late! > 1000 }, { frames: 0, slow: false });

      // Started again: in the Library the busy page opens on its row's press and is ended the same way.
      await w.app!.stop();
      driver = await w.start();
      await until(async () => (await driver.count('.mode-button[data-mode="library"]')) === 1, 'the mode bar', 60000);
      await driver.click('.mode-button[data-mode="library"]');
      const row = (name: string) => `.lib-row[data-kind="page"][data-name="${name}"]`;
      for (let i = 0; (await driver.count(row('busy-page'))) === 0; i++) {
        if (i > 150) throw new Error('no page rows in the Library');
        await pause(200);
      }
      const opened = Date.now();
      // The press may not be answered: the frame it opens holds the window, and the session ends with its process.
      await driver.click(row('busy-page')).catch(() => {});
      const busy = await reloadNaming(ended('page', 'Busy page'));
      assert.ok(busy.loaded - opened < 10000, `the window answered again only after ${busy.loaded - opened} ms`);
      assert.deepEqual({ frames: busy.frames, slow: busy.late! > 1000 }, { frames: 0, slow: false });

      // Started again: the Dashboard loads its tiles one at a time, so the first that holds the window is the one named.
      await w.app!.stop();
      driver = await w.start();
      await until(async () => (await driver.count('.mode-button[data-mode="dashboard"]')) === 1, 'the mode bar', 60000);
      await driver.click('.mode-button[data-mode="dashboard"]').catch(() => {});
      await reloadNaming(ended('tile', 'Spin tile 1'));
    } finally {
      await mcp.close();
      await w.stop();
    }
  },
);
