// The card menu in the real app: the moves of a card's whole ticket group sit under their own label.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { openShop } from '../../support/shop';
import { until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const desktop = privateDesktop();

test('"Move ticket to" sits under "Ticket actions" in the card menu', { timeout: budget(240000) }, async () => {
  const card = (id: string) => ({
    id,
    title: `Card ${id}`,
    column: 'approved',
    ticket: 'MVX-1',
    repos: ['shop'],
    baseByRepo: { shop: 'main' },
    started: true,
    branch: `morvex/${id}-x`,
  });
  const w = await openShop(desktop, { board: { tasks: [card('a1'), card('a2')] } });
  try {
    const { driver } = w;
    await until(async () => (await driver.count('.card[data-card=a1]')) === 1, 'the board', 30000);
    await driver.click('.card[data-card=a1]');
    await until(async () => (await driver.count('.card-pane .card-menu-button')) === 1, "a1's pane", 30000);
    await driver.click('.card-menu-button');
    await until(async () => (await driver.count('.card-menu-list')) === 1, 'the menu');
    // The ticket's moves join the menu once the board's ticket groups are read.
    const group = await until(
      () =>
        driver.run<{ label: string; items: string[] } | null>(
          `const g = document.querySelector('.card-menu-list [role=group]');
           return g && { label: g.getAttribute('aria-label') + '|' + g.querySelector('.card-menu-label').textContent, items: [...g.querySelectorAll('[role=menuitem]')].map((b) => b.textContent) };`,
        ),
      'the ticket group in the menu',
    );
    assert.deepEqual(group, { label: 'Ticket actions|Ticket actions', items: ['Move ticket to Done'] });
    // No other item names a ticket move.
    const outside = await driver.run<string[]>(
      `return [...document.querySelectorAll('.card-menu-list > [role=menuitem]')].map((b) => b.textContent).filter((t) => t.startsWith('Move ticket'))`,
    );
    assert.deepEqual(outside, []);
  } finally {
    await w.stop();
    w.box.cleanup();
  }
});
