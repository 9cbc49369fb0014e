// The project assistant in the real app, from a fresh project: asked in the dock to file two cards and to edit and
// move a third, its proposals wait there with their sentences; the person allows the move and refuses the edit, and
// the board holds exactly the allowed change while the chat says what happened. With auto mode on, the same kind of
// move applies at once and the assistant is told.
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { jsonLines } from '../support/lines';
import { until, type Driver } from '../support/webdriver';
import { ask, column, createProject, fail, fileCard, openDock, page, waitSeen, World } from './world';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
/** The open proposal card whose text holds `text`: presses its button `css`. */
const answer = (driver: Driver, text: string, css: string) =>
  page(
    driver,
    '[...document.querySelectorAll(".proposal-card.open")].find((e) => e.innerText.includes(arguments[0])).querySelector(arguments[1]).click()',
    text,
    css,
  );

test(
  'the assistant: proposals wait in the dock, one allowed and one refused; auto mode applies a move at once',
  { timeout: budget(420000) },
  async () => {
    const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
    const calls = () => jsonLines(join(w.fakeOut, 'assistant.jsonl')).filter((e) => e.event === 'call');
    try {
      const driver = await w.start();
      await createProject(w, driver);
      const cart = await fileCard(w, driver, '## Tidy the cart\nSay what you would tidy. #reply', 'Tidy the cart');
      await openDock(driver);

      await ask(
        driver,
        'fake: call create_task {"title":"Write the docs","body":"Document how to run the shop."}',
        'fake: call create_task {"title":"Fix the login","body":"The login form forgets the user. #reply"}',
        `fake: call update_task {"tasks":["${cart.id}"],"feature":"cart"}`,
        `fake: call move_task {"tasks":["${cart.id}"],"column":"ready"}`,
      );
      // Filing is free: both cards are on the board at once. The edit and the move wait with their sentences.
      const docs = await until(async () => w.card((c) => c.title === 'Write the docs'), 'the first card filed', 60000).catch((e) =>
        fail(driver, 'create_task', e),
      );
      const login = await until(async () => w.card((c) => c.title === 'Fix the login'), 'the second card filed', 30000);
      for (const c of [docs, login])
        await until(async () => (await driver.count(`.column[data-column=backlog] .card[data-card="${c.id}"]`)) === 1, `the tile of ${c.title}`);
      await until(async () => (await driver.count('.proposal-card.open')) === 2, 'two proposals waiting', 60000).catch((e) =>
        fail(driver, 'the proposals', e),
      );
      await waitSeen(driver, 'Move Tidy the cart to Ready.', "the move's sentence", { scroll: true });
      await waitSeen(driver, 'Edit feature on Tidy the cart.', "the edit's sentence", { scroll: true });
      assert.equal(column(w, cart.id), 'backlog', 'nothing moved before the person answered');

      // Yes to the move, No to the edit.
      await answer(driver, 'Allow move_task?', '.proposal-yes');
      await until(async () => column(w, cart.id) !== 'backlog', 'the allowed move', 30000).catch((e) => fail(driver, 'Yes', e));
      await answer(driver, 'Allow update_task?', '.proposal-no');
      await waitSeen(driver, '⎿ You allowed move_task on Tidy the cart.', 'the chat telling the move', { scroll: true });
      await waitSeen(driver, '⎿ Not allowed.', 'the chat telling the refusal', { scroll: true });
      await until(async () => (await driver.count('.proposal-card.open')) === 0, 'nothing left waiting');
      const after = w.board().tasks;
      assert.ok(['ready', 'development'].includes(column(w, cart.id)!), `the cart toward work: ${column(w, cart.id)}`);
      assert.equal(after.find((c) => c.id === cart.id)!.feature, undefined, 'the refused edit left no trace');
      assert.deepEqual(after.map((c) => c.title).sort(), ['Fix the login', 'Tidy the cart', 'Write the docs']);
      assert.equal(column(w, docs.id), 'backlog');
      assert.equal(column(w, login.id), 'backlog');
      // A refusal asks for instructions; the person sends some, and the assistant reads them.
      await until(
        async () => (await page<string>(driver, 'return document.querySelector(".assistant-input").placeholder')) === 'Give instructions…',
        'the instructions box',
      );
      await ask(driver, 'Leave the feature empty.');
      await until(
        async () =>
          jsonLines(join(w.fakeOut, 'assistant.jsonl')).some(
            (m) => m.event === 'message' && String(m.text).includes('No — I did not allow update_task. Leave the feature empty.'),
          ),
        'the instructions reaching the assistant',
        60000,
      );

      // Auto mode: an edit then a move of the docs card apply at once, and the assistant is told.
      await driver.click('.assistant-auto input');
      await until(async () => (w.board() as { assistant?: { auto?: boolean } }).assistant?.auto === true, 'auto mode stored');
      const before = calls().length;
      await ask(
        driver,
        `fake: call update_task {"tasks":["${docs.id}"],"feature":"docs"}`,
        `fake: call move_task {"tasks":["${docs.id}"],"column":"ready"}`,
      );
      await until(
        async () => column(w, docs.id) !== 'backlog' && w.card((c) => c.id === docs.id)?.feature === 'docs',
        'the edit and the move applied',
        60000,
      ).catch((e) => fail(driver, 'auto mode', e));
      await waitSeen(driver, 'Applied move_task.', 'the applied move in the chat', { scroll: true });
      const told = await until(
        async () =>
          calls()
            .slice(before)
            .find((c) => c.tool === 'move_task'),
        'the move answered to the assistant',
        30000,
      );
      assert.equal(told.ok, true, JSON.stringify(told));
      assert.match(String(told.result), /"status":\s*"applied"/);
      assert.equal(await driver.count('.proposal-card.open'), 0, 'nothing waited');
    } finally {
      await w.stop();
    }
  },
);
