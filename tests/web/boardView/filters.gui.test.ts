// The Ticket chip in the real app: its menu lists the board's tickets with numbers sorted as numbers, and a pick
// filters the board to that ticket's cards.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { shopProject } from '../../support/shop';
import { driveApp, until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

test('the Ticket chip lists T-9 before T-10 and T-100, and a pick filters the board', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const tasks = ['T-10', 'T-100', 'T-9'].map((ticket, i) => ({ id: `c000000${i}`, title: `Card ${ticket}`, column: 'backlog', ticket }));
  shopProject(box, {}, { tasks });
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .card[data-card]')) === 3, 'the three cards', 30000);
    await driver.click('.filter-chip');
    await until(async () => (await driver.count('.filter-menu .filter-row')) === 4, 'the ticket menu');
    assert.deepEqual(await driver.texts('.filter-menu .filter-label'), ['All', 'T-9', 'T-10', 'T-100']);
    // The input comes first, then All, T-9 and T-10.
    await driver.click('.filter-menu .filter-row:nth-child(4)');
    await until(async () => (await driver.count('.board .card[data-card]')) === 1, 'the board filtered to one card');
    assert.equal(await driver.count('.board .card[data-card=c0000000]'), 1, 'the card of T-10');
  } finally {
    await app.stop();
  }
});
