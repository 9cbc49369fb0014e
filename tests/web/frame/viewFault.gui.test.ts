// A card view that throws while drawing, in the real app: the fault stays in the pane, which says so in its place;
// the board, the other cards and the tabs go on working. No stored input makes a view throw any more, so the fault
// is put into the page from outside: slugging one card's title throws while the test says so.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { shopProject } from '../../support/shop';
import { driveApp, until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

test('a card view that throws is contained: the pane names the fault, the board and the next card draw', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const card = (id: string, title: string) => ({ id, title, column: 'backlog', repos: ['shop'] });
  shopProject(box, {}, { tasks: [card('f1', 'Faulty card'), card('f2', 'Fine card')] });
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  const { driver } = app;
  try {
    await until(async () => (await driver.count('.card[data-card=f1]')) === 1, 'the board', 30000);
    await driver.run(`
      const lower = String.prototype.toLowerCase;
      window.faulty = true;
      String.prototype.toLowerCase = function () {
        if (window.faulty && String(this).includes('Faulty card')) throw new Error('the slug broke');
        return lower.call(this);
      };`);
    await driver.click('.card[data-card=f1]');
    await until(async () => (await driver.count('.view-failed')) > 0, 'the fault shown', 30000);
    const failed = await driver.texts('.view-failed');
    assert.deepEqual(failed, ['Could not show this card: the slug broke']);
    // The board around it still draws and answers.
    assert.equal(await driver.count('.card[data-card=f1]'), 1);
    assert.equal(await driver.count('.card[data-card=f2]'), 1);
    // The fault over (every card's form slugs the others' titles too), the next card draws afresh.
    await driver.run('window.faulty = false');
    await driver.click('.card[data-card=f2]');
    await until(async () => (await driver.count('.card-pane[data-card=f2]')) === 1, 'the next card drawn in the pane', 30000).catch(async (e) => {
      const seen = await driver.run<unknown>(
        'return { failed: [...document.querySelectorAll(".view-failed")].map((x) => x.textContent), pane: document.querySelector(".card-pane")?.outerHTML.slice(0, 400), selected: [...document.querySelectorAll(".card.selected, .card[aria-selected=true]")].map((x) => x.dataset.card) }',
      );
      throw new Error(`${(e as Error).message}: ${JSON.stringify(seen)}`);
    });
    assert.equal(await driver.count('.view-failed'), 0);
    assert.equal(await driver.text('.card-pane .pane-title'), 'Fine card');
  } finally {
    await app.stop();
    box.cleanup();
  }
});
