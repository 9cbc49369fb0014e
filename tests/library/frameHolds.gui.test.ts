// Agents' pages and tiles whose scripts never yield, or yield for a moment in every 8 s, never hold the window by
// themselves: an assistant turn that draws them leaves the window answering, each is named in a notice and opens only
// on its Open; once one holds the window the hang watch ends it within seconds, the window says which it was, and it
// stays closed until pressed again. The watch's thresholds are shortened for the test (held 3 s within 10 s).
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { actionDesktop } from '../support/actionWorld';
import { mcpServer } from '../support/mcp';
import { pause } from '../support/clock';
import { type Driver } from '../support/webdriver';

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

/** After a press that lets a frame hold the window: waits until the window answers again and a notice holds `text`.
 * Answers, in ms from the call, when the window answered again after it was last held (0 when it never was). */
async function backWithNotice(driver: Driver, text: string, ms: number): Promise<number> {
  const start = Date.now();
  let held = false;
  let answered = 0;
  for (;;) {
    const took = await answerTime(driver);
    if (took >= 1000) held = true;
    else {
      if (held) answered = Date.now() - start;
      held = false;
      const notices = await driver.texts('[data-testid=notice] .notice-text').catch(() => [] as string[]);
      if (notices.includes(text)) return answered;
    }
    if (Date.now() - start > ms) throw new Error(`no notice "${text}" within ${ms} ms (the window answered after ${answered} ms)`);
    await pause(200);
  }
}

const noticeOf = (what: 'page' | 'tile', name: string) => `.notice.decision[data-kind$="/${what}/${name}"]`;
const ended = (what: string, title: string) => `The ${what} “${title}” held the window, so Morvex ended it and went back to the Board. It stays closed until you open it again.`;

test('frames that hold the window open only on a press, and the watch ends them, names them and keeps them closed', { timeout: 420000 }, async () => {
  const w = world({ actions: [], cards: [{ id: 'c1', column: 'backlog' }] });
  w.env.MORVEX_TEST_HANG_MS = '3000,10000';
  const mcp = mcpServer(w.folder, { MORVEX_ROLE: 'assistant', HOME: w.box.env.HOME!, MORVEX_HOME: w.box.state });
  try {
    const driver = await w.start();
    await driver.count('.board-pane');
    for (let i = 0; i < 50 && (await driver.count('.card[data-card="c1"]')) === 0; i++) await pause(200);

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
      for (const [what, name] of [['tile', 'spin-1'], ['tile', 'spin-2'], ['tile', 'spin-3'], ['page', 'spin-page-1'], ['page', 'spin-page-2'], ['page', 'spin-page-3'], ['page', 'busy-page']] as const)
        for (let i = 0; (await driver.count(noticeOf(what, name))) === 0; i++) {
          if (i > 150) throw new Error(`no notice of the ${what} ${name}`);
          await pause(200);
        }
      await pause(3000);
    })();
    const slowest = await slowestWhile(driver, turn);
    await turn;
    assert.ok(slowest < 1000, `the window took ${slowest} ms to answer before any press`);
    assert.equal(await driver.count('iframe.page-frame'), 0, 'a frame showed before its press');
    assert.equal(await driver.text(`${noticeOf('page', 'spin-page-1')} .notice-text`), 'The assistant drew a new page, “Spin page 1”.');

    // The press on a page's Open: the page holds the window; within 10 s it answers again and names the page.
    await driver.click(`${noticeOf('page', 'spin-page-1')} .btn.primary`);
    const back = await backWithNotice(driver, ended('page', 'Spin page 1'), 30000);
    assert.ok(back < 10000, `the window answered again only after ${back} ms`);
    // It does not open again by itself.
    await pause(3000);
    assert.ok((await answerTime(driver)) < 1000);
    assert.equal(await driver.count('iframe.page-frame'), 0);
    assert.equal(await driver.count('.board-pane'), 1);

    // In the Library the ended page shows closed; the busy page opens on its row's press and is ended the same way.
    await driver.click('.mode-button[data-mode="library"]');
    const row = (name: string) => `.lib-row[data-kind="page"][data-name="${name}"]`;
    for (let i = 0; (await driver.count(row('spin-page-1'))) === 0; i++) {
      if (i > 100) throw new Error('no page rows in the Library');
      await pause(200);
    }
    await driver.click(row('spin-page-1'));
    for (let i = 0; (await driver.count('.frame-ended')) === 0; i++) {
      if (i > 100) throw new Error('the ended page did not show closed');
      await pause(200);
    }
    assert.equal(await driver.text('.frame-ended p'), 'The page “Spin page 1” held the window, so Morvex ended it.');
    assert.equal(await driver.count('iframe.page-frame'), 0);
    assert.ok((await answerTime(driver)) < 1000);

    await driver.click(row('busy-page'));
    const busy = await backWithNotice(driver, ended('page', 'Busy page'), 40000);
    assert.ok(busy < 10000, `the window answered again only after ${busy} ms`);

    // The Dashboard loads its tiles one at a time: the first that holds the window is the one named and ended.
    await driver.click('.mode-button[data-mode="dashboard"]');
    const tile = await backWithNotice(driver, ended('tile', 'Spin tile 1'), 40000);
    assert.ok(tile < 10000, `the window answered again only after ${tile} ms`);
    await pause(2000);
    assert.equal(await driver.count('.dashboard'), 0, 'the dashboard came back by itself');
  } finally {
    await mcp.close();
    await w.stop();
  }
});
