// A board of thousands of cards in the real app: a long column draws a bounded number of tiles, scrolling to its end
// shows its last card, a card far down chosen by keyboard comes into view with the focus, the arrow keys carry the
// focus to an undrawn row of another long column, and drags of far cards land where they are let go.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { shopProject } from '../../support/shop';
import { driveApp, until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const DOWN = '\uE015';
const RIGHT = '\uE014';
const ENTER = '\uE007';

const BACKLOG = 3000;
const SPEC = 1500;
const id = (prefix: string, i: number) => `${prefix}${i.toString(16).padStart(7, '0')}`;

interface Card {
  id: string;
  title: string;
  column: string;
}

test('a board of thousands of cards: bounded tiles, the end, keyboard reveals and far drags', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const { boardPath } = shopProject(box, { columns: [{ id: 'spec', name: 'Spec', after: 'backlog' }] });
  // Every fifth title is long enough to wrap, so tiles differ in height.
  const at = '2026-01-01T10:00:00.000Z';
  const tasks: Card[] = [
    ...Array.from({ length: BACKLOG }, (_, i) => ({
      id: id('b', i),
      title: `Backlog card ${i}${i % 5 ? '' : ' with a title long enough to take a second and a third line'}`,
      column: 'backlog',
      createdAt: at,
    })),
    ...Array.from({ length: SPEC }, (_, i) => ({ id: id('s', i), title: `Spec card ${i}`, column: 'spec', createdAt: at })),
  ];
  writeFileSync(boardPath, JSON.stringify({ version: 2, tasks }));
  const order = (column: string) =>
    (JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: Card[] }).tasks.filter((c) => c.column === column).map((c) => c.id);

  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    const list = (column: string) => `.column[data-column=${column}] .column-cards`;
    await until(async () => (await driver.count(`${list('backlog')} .card[data-card="${id('b', 0)}"]`)) === 1, 'the board', 60000);
    const drawn = (column: string) => driver.count(`${list(column)} .card[data-card]`);
    /** Whether the card's tile is drawn and whole inside its column's list, as the person sees it. */
    const inView = (card: string) =>
      driver.run<boolean>(
        `const t = document.querySelector('.card[data-card="' + arguments[0] + '"]'); if (!t) return false;
         const l = t.closest('.column-cards').getBoundingClientRect(); const r = t.getBoundingClientRect();
         return r.height > 0 && r.top >= l.top - 1 && r.bottom <= l.bottom + 1;`,
        card,
      );

    // A bounded number of tiles, however long the column; the count still says the whole.
    assert.ok((await drawn('backlog')) < 120, `the Backlog draws ${await drawn('backlog')} tiles`);
    assert.ok((await drawn('spec')) < 120, `Spec draws ${await drawn('spec')} tiles`);
    assert.equal(await driver.text('.column[data-column=backlog] .column-count'), String(BACKLOG));

    // Scrolling to the end shows the last card, as the scroll bar promised.
    await driver.run(`const l = document.querySelector(arguments[0]); l.scrollTop = l.scrollHeight;`, list('backlog'));
    const last = id('b', BACKLOG - 1);
    await until(
      async () =>
        (await inView(last)) ||
        (await driver.run(`const l = document.querySelector(arguments[0]); l.scrollTop = l.scrollHeight;`, list('backlog')), false),
      'the last card in view',
    );
    assert.ok((await drawn('backlog')) < 120);
    await driver.run(`document.querySelector(arguments[0]).scrollTop = 0;`, list('backlog'));
    await until(async () => inView(id('b', 0)), 'the first card in view again');

    // Chosen from the search list by keyboard, a card far down is selected, scrolled to and focused.
    const far = id('b', 2600);
    await driver.press(CONTROL, 'f');
    await driver.type('.board-search', 'Backlog card 2600');
    await driver.press(DOWN);
    await driver.press(DOWN);
    await until(async () => (await driver.count(`.search-row.lit[data-card="${far}"]`)) === 1, 'the far card lit in the list');
    await driver.press(ENTER);
    await until(async () => inView(far), 'the far card in view');
    await until(async () => (await driver.count(`.card.selected[data-card="${far}"]`)) === 1, 'the far card selected');
    await until(async () => driver.run<boolean>(`return document.activeElement?.dataset?.card === arguments[0];`, far), 'the focus on the far card');

    // → carries the focus to the same row of Spec, which was never drawn that far down.
    await driver.press(RIGHT);
    const beside = id('s', SPEC - 1);
    await until(async () => driver.run<boolean>(`return document.activeElement?.dataset?.card === arguments[0];`, beside), 'the focus in Spec');
    assert.ok(await inView(beside));

    // A drag of the far card onto the lower half of a card three below puts it after that card.
    const below = id('b', 2603);
    await until(
      async () =>
        inView(below).then(
          (v) => v || driver.run(`document.querySelector('.card[data-card="${below}"]')?.scrollIntoView({ block: 'nearest' }); return false;`),
        ),
      'the drop card in view',
    );
    await driver.drag(`.card[data-card="${far}"]`, `.card[data-card="${below}"]`, 0.8);
    const want = order('backlog').filter((c) => c !== far);
    want.splice(want.indexOf(below) + 1, 0, far);
    await until(async () => order('backlog').join() === want.join(), 'the far card after the one it was dropped on');

    // A far card dragged into Spec, scrolled to its end, lands before the card it was let go on.
    await until(async () => inView(far), 'the far card in view after the drop');
    await driver.drag(`.card[data-card="${far}"]`, `.card[data-card="${beside}"]`, 0.2);
    await until(async () => order('spec').slice(-2).join() === [far, beside].join(), 'the far card in Spec before its last card');
    assert.equal(order('backlog').length, BACKLOG - 1);
    assert.ok((await drawn('backlog')) < 120 && (await drawn('spec')) < 120);
  } finally {
    await app.stop();
    box.cleanup();
  }
});
