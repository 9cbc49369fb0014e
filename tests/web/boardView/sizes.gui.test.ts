// The board at an ordinary small window in the real app: a column stays open beside the card pane, and the board's
// own buttons (the project's actions among them) stay where they can be pressed, and a peek does not outlive a resize.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { openShop } from '../../support/shop';
import { until } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const desktop = privateDesktop();

const card = (id: string, column: string, extra: Record<string, unknown> = {}) => ({
  id,
  title: `Card ${id}`,
  column,
  repos: ['shop'],
  baseByRepo: { shop: 'main' },
  ...extra,
});

test('at 900 px a column stays open, the board buttons can be pressed, and a peek goes with a resize', { timeout: budget(240000) }, async () => {
  // Two columns of the project's own beside the six: eight columns, a board pane of about 500 px.
  const project = {
    columns: [
      { id: 'spec', name: 'Spec', after: 'backlog' },
      { id: 'qa', name: 'QA', after: 'review' },
    ],
    actions: [
      { name: 'Release notes', kind: 'command', command: 'true', showIn: ['project'] },
      { name: 'Open PRs', kind: 'command', command: 'true', showIn: ['project'] },
    ],
  };
  const tasks = [
    card('b1', 'backlog'),
    card('b2', 'backlog'),
    card('r1', 'ready'),
    card('s1', 'spec'),
    card('q1', 'qa', { started: true, branch: 'morvex/q1-card' }),
    card('v1', 'review', { started: true, branch: 'morvex/v1-card' }),
    card('a1', 'approved'),
    card('d1', 'done'),
  ];
  const w = await openShop(desktop, { project, board: { tasks, selected: 'v1' } });
  try {
    const { driver } = w;
    await driver.send('POST', '/window/rect', { width: 900, height: 700 });
    await until(async () => (await driver.run<number>('return innerWidth')) <= 900, 'the narrow window');
    await until(async () => (await driver.count('.card[data-card=b1]')) === 1, 'the board', 30000);
    const layout = () =>
      driver.run<{ open: number; columns: number; pane: number; board: number; hidden: string[] }>(
        `const cols = [...document.querySelectorAll('.board-columns .column')];
         const hidden = [...document.querySelectorAll('.board-head button')].filter((b) => {
           const r = b.getBoundingClientRect();
           const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
           return !(hit && b.contains(hit));
         }).map((b) => b.textContent);
         return { open: cols.filter((c) => !c.classList.contains('folded')).length, columns: cols.length,
           pane: document.querySelector('.card-pane').getBoundingClientRect().width, board: document.querySelector('.board-pane').getBoundingClientRect().width, hidden };`,
      );
    await until(async () => ((await layout()).columns === 8 ? true : undefined), 'eight columns', 10000);
    // Folding settles after a measure: the same layout twice in a row, with a column open.
    let last = '';
    await until(
      async () => {
        const now = await layout();
        const still = JSON.stringify(now) === last;
        last = JSON.stringify(now);
        return still && now.open >= 1 ? true : undefined;
      },
      'an open column',
      10000,
    ).catch(async (e: Error) => {
      throw new Error(`${e.message}: ${JSON.stringify(await layout())}`);
    });
    const l = await layout();
    assert.deepEqual(l.hidden, [], JSON.stringify(l));
    // The project's actions are pressed like any button: the click reaches them.
    for (const name of ['Release notes', 'Open PRs']) {
      const at = await driver.run<{ x: number; y: number }>(
        `const b = [...document.querySelectorAll('.board-head button')].find((b) => b.textContent.includes(${JSON.stringify(name)})); const r = b.getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };`,
      );
      assert.ok(at.x < l.board, `${name} at ${at.x} lies on the board pane (${l.board} px)`);
    }

    // A peek at a card of a folded column goes when the window is resized, though the pointer never left the tile.
    const tile = await driver.run<{ x: number; y: number }>(
      "const r = document.querySelector('.board-columns .column.folded .card').getBoundingClientRect(); return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };",
    );
    await driver.send('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: [{ type: 'pointerMove', duration: 0, ...tile }] }],
    });
    await until(async () => (await driver.count('.peek')) === 1, 'the peek', 10000);
    await driver.send('POST', '/window/rect', { width: 900, height: 560 });
    await until(async () => (await driver.count('.peek')) === 0, 'the peek gone after the resize', 10000);
    await quiet(600);
    assert.equal(await driver.count('.peek'), 0, 'no peek comes back by itself');
  } finally {
    await w.stop();
    w.box.cleanup();
  }
});
