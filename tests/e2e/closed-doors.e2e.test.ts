// No closed doors in the real app: every mode button, pane tab, dock control, card menu item and app menu item is
// pressed once, and no screen says "This build cannot" or "is not in this build".
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until, type Driver } from '../support/webdriver';
import { column, createProject, fail, fileCard, openDock, page, startCard, World } from './world';
import { quiet, budget } from '../support/budget';

const { x, bus } = privateDesktop();
const CLOSED = /This build cannot|is not in this build/;
// Presses that end the walk's card or the app, or reach outside the machine, are left to their own checks.
const LEFT = /Delete|Archive|Reset|Quit|Check for updates|Send feedback/;

test('no closed doors: every mode, pane tab, dock control and menu item pressed once', { timeout: budget(420000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
  const seen: string[] = [];
  /** Reads the whole window after a press, naming the press when a closed door shows. */
  const look = async (driver: Driver, what: string) => {
    await quiet(400);
    const text = await page<string>(driver, 'return document.body.innerText');
    const hit = text.split('\n').find((l) => CLOSED.test(l));
    if (hit) seen.push(`${what}: ${hit}`);
  };
  /** Presses, one at a time, each element the selector finds whose text is not left out; `before` reopens its menu. */
  const pressEach = async (driver: Driver, css: string, what: string, before?: () => Promise<void>) => {
    if (before) await before();
    const labels = await page<string[]>(
      driver,
      'return [...document.querySelectorAll(arguments[0])].map((e) => (e.getAttribute("aria-label") || e.innerText).trim())',
      css,
    );
    for (const [i, label] of labels.entries()) {
      if (LEFT.test(label)) continue;
      if (before && i > 0) await before();
      const pressed = await page<boolean>(
        driver,
        'const e = [...document.querySelectorAll(arguments[0])].find((e) => (e.getAttribute("aria-label") || e.innerText).trim() === arguments[1]); if (!e || e.disabled) return false; e.click(); return true;',
        css,
        label,
      );
      if (pressed) await look(driver, `${what} "${label}"`);
    }
  };
  try {
    const driver = await w.start();
    await createProject(w, driver);
    const card = await fileCard(w, driver, '## Say hello\nSay hello. #reply', 'Say hello');
    await startCard(w, driver, card.id);
    assert.equal(column(w, card.id), 'development');

    await pressEach(driver, '.mode-bar .mode-button:not(.mode-configure)', 'mode');
    await driver.click('.mode-button[data-mode=board]');
    await driver.click(`.card[data-card="${card.id}"]`);
    await until(async () => (await driver.count('.card-pane .pane-tabs button')) > 0, 'the pane tabs', 30000).catch((e) =>
      fail(driver, 'the pane', e),
    );
    await pressEach(driver, '.card-pane .pane-tabs button', 'pane tab');
    await pressEach(driver, '.card-menu-list [role=menuitem]', 'card menu', async () => {
      if ((await driver.count('.card-menu-list')) === 0) await driver.click('.card-menu-button');
    });
    await openDock(driver);
    await pressEach(driver, '.assistant-dock button:not(.assistant-dock-toggle)', 'dock');
    await pressEach(driver, '.app-menu .menu-row', 'app menu');
    await driver.click('.mode-configure');
    await until(async () => (await driver.count('.settings-sheet')) === 1, 'the settings sheet');
    await pressEach(driver, '.settings-sheet .settings-tab', 'settings tab');
    assert.deepEqual(seen, []);
  } finally {
    await w.stop();
  }
});
