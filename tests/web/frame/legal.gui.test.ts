// The app menu and the legal dialog in the real app: the menu opens from the badge, "Legal information" shows the
// terms, a link to another legal page switches the dialog's tab, and the page loads nothing but its own resources.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { driveApp, until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

test('app menu, legal dialog and its links; only the app scheme loads', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  mkdirSync(join(box.state, 'projects', 'p1'), { recursive: true });
  writeFileSync(join(box.state, 'projects', 'p1', 'project.json'), JSON.stringify({ name: 'shop', repos: [] }));
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.project-tab')) === 1, 'the board', 30000);
    await driver.click('.app-badge');
    assert.equal(await driver.text('.app-menu .menu-head'), 'MORVEX');
    assert.match(await driver.text('.app-menu .menu-version'), /^v\d+\.\d+\.\d+$/);
    assert.equal(await driver.text('.app-menu [data-row=anywhere] .menu-key'), 'Ctrl+Alt+Shift+N');
    // A press outside closes it.
    await driver.click('.board-columns');
    assert.equal(await driver.count('.app-menu'), 0);

    await driver.click('.app-badge');
    await driver.click('.app-menu [data-row=legal]');
    assert.equal(await driver.count('.app-menu'), 0);
    await until(async () => (await driver.text('.legal-tab.on')) === 'Terms & EULA', 'the terms');
    const frame = await driver.find('.legal-frame');
    assert.equal(await driver.send('GET', `/element/${frame}/attribute/title`), 'Terms & EULA');
    await driver.send('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': frame } });
    await until(async () => (await driver.count('a[href="privacy.html"]')) > 0, 'the terms page');
    await driver.click('a[href="privacy.html"]');
    await driver.send('POST', '/frame/parent', {});
    await until(async () => (await driver.text('.legal-tab.on')) === 'Privacy', 'the privacy tab');
    const src = await driver.send('GET', `/element/${await driver.find('.legal-frame')}/attribute/src`);
    assert.match(String(src), /(^|\/)legal\/privacy\.html$/);

    const loaded = (await driver.send('POST', '/execute/sync', {
      script:
        'return [location.href, ...[...document.querySelectorAll("script[src], link[href], img[src], iframe[src]")].map((e) => e.src || e.href)]',
      args: [],
    })) as string[];
    assert.ok(loaded.length > 1);
    for (const url of loaded) assert.ok(url.startsWith('morvex://app/'), url);
    await driver.click('.legal-close');
    assert.equal(await driver.send('POST', '/execute/sync', { script: 'return document.querySelector(".legal-dialog").open', args: [] }), false);
  } finally {
    await app.stop();
    box.cleanup();
  }
});
