// The assistant dock in the real app, driven as a person would: proposals put as cards and answered there, a move of
// two cards stepped one at a time, the chat list (counts, rename, close, Ctrl+T), references from a Shift-click, the
// message history, and the head's agent chooser. The fake Claude Code assistant calls the real `morvex --mcp`.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { openShop } from '../../support/shop';
import { until, type Driver } from '../../support/webdriver';
import { jsonLines } from '../../support/lines';
import { quiet, budget } from '../../support/budget';

const desktop = privateDesktop();
const ENTER = '\uE007';
const SHIFT = '\uE008';
const CONTROL = '\uE009';

type Json = Record<string, unknown>;

/** The shop with its Later column, the given cards and board keys, the dock 420 px high on tab 1. */
async function app(cards: Json[], board: Json = {}) {
  const a = await openShop(desktop, {
    project: { columns: [{ id: 'later', name: 'Later', after: 'backlog' }] },
    board: { tasks: cards, dockHeight: 420, ...board },
  });
  // Tall enough for the board area's least height and the whole 420 px dock, with a card's pane open.
  await a.driver.send('POST', '/window/rect', { width: 1280, height: 1040 });
  const column = (id: string) => a.saved().tasks.find((c) => c.id === id)?.column;
  return { ...a, column };
}

const card = (id: string, title: string, column = 'backlog') => ({ id, title, column, repos: ['shop'] });
const boxValue = (d: Driver) => d.run<string>('return document.querySelector(".assistant-input").value');

/**
 * Sends the lines as one message, as a person does: Shift+Enter between them, each new line seen in the box before the
 * next is typed, and Enter once the whole message stands there. A Shift that came late would send the first line alone.
 */
async function ask(d: Driver, ...lines: string[]): Promise<void> {
  for (const [i, line] of lines.entries()) {
    await d.type('.assistant-input', line);
    const typed = lines.slice(0, i + 1).join('\n');
    await until(async () => (await boxValue(d)) === typed, 'the line in the box');
    if (i === lines.length - 1) break;
    await d.press(SHIFT, ENTER);
    await until(async () => (await boxValue(d)) === `${typed}\n`, 'a new line in the box, the message not sent');
  }
  await d.type('.assistant-input', ENTER);
}

const has = async (d: Driver, css: string, text: string) => (await d.count(css)) > 0 && (await d.text(css)).includes(text);

test(
  'proposals in the dock: applied as asked, allowed with Yes, refused with instructions, and auto mode never covering a delete',
  { timeout: budget(300000) },
  async () => {
    const a = await app([card('aaaa0001', 'Fix the login'), card('aaaa0002', 'Write the docs')]);
    const { driver } = a;
    try {
      // The first showing opens shell tab 1 in the first repo, named by the repo.
      await until(async () => (await driver.count('.assistant-dock-shell')) === 1, 'shell tab 1', 30000);
      assert.deepEqual(await driver.texts('.assistant-dock-shell [role=tab]'), ['shop']);

      // The typed ask: reading the board and then the move it asked for is applied at once.
      await ask(driver, 'fake: call list_tasks {}', 'fake: call move_task {"tasks":["aaaa0001"],"column":"later"}');
      await until(() => has(driver, '.assistant-transcript', 'Applied move_task.'), 'the applied card', 60000);
      assert.ok(await has(driver, '.proposal-card.applied', 'Morvex · you asked for it'));
      await until(async () => a.column('aaaa0001') === 'later', 'the card moved');
      await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the turn over', 30000);

      // An edit first: the move after it is not the one asked for, and is put to the person.
      await ask(
        driver,
        'fake: call update_task {"tasks":["aaaa0002"],"feature":"docs"}',
        'fake: call move_task {"tasks":["aaaa0001"],"column":"backlog"}',
      );
      await until(async () => (await driver.count('.proposal-card.open')) === 2, 'two open proposals', 60000);
      // The transcript can name the move before its card is drawn open: wait for the card itself.
      await until(
        () =>
          driver.run<boolean>('return [...document.querySelectorAll(".proposal-card.open")].some((e) => e.innerText.includes("Allow move_task?"))'),
        'the move put to the person',
        30000,
      ).catch(async (e: Error) => {
        const shown = await driver
          .run<string[]>('return [...document.querySelectorAll(".proposal-card")].map((e) => e.className + ": " + e.innerText)')
          .catch(() => []);
        throw new Error(`${e.message}; cards: ${JSON.stringify(shown)}; sent: ${JSON.stringify(a.messages().map((m) => m.text))}`);
      });
      const cards = await driver.run<string[]>('return [...document.querySelectorAll(".proposal-card.open")].map((e) => e.innerText)');
      const move = cards.find((t) => t.includes('Allow move_task?'))!;
      assert.match(move, /Morvex · not the move you asked for/);
      assert.match(move, /auto mode is off/);
      assert.ok(cards.some((t) => t.includes('Allow update_task?') && t.includes('asked every time')));
      assert.ok(await has(driver, '.touched-cards', 'Waiting on you 2'));
      await driver.run(
        '[...document.querySelectorAll(".proposal-card.open")].find((e) => e.innerText.includes("Allow move_task?")).querySelector(".proposal-yes").click()',
      );
      await until(() => has(driver, '.assistant-transcript', '⎿ You allowed move_task on Fix the login.'), 'the echo of Yes');
      await until(async () => a.column('aaaa0001') === 'backlog', 'the card moved back');

      // "No, give instructions" refuses at once; the next message carries the instructions.
      await driver.run('document.querySelector(".proposal-card.open .proposal-no").click()');
      await until(
        async () => (await driver.run<string>('return document.querySelector(".assistant-input").placeholder')) === 'Give instructions…',
        'the placeholder',
      );
      assert.ok(await has(driver, '.assistant-transcript', '⎿ Not allowed.'));
      await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the turn over', 30000);
      await driver.type('.assistant-input', `keep it${ENTER}`);
      await until(
        async () => a.messages().some((m) => String(m.text).includes('No — I did not allow update_task. keep it')),
        'the instructions reached the fake',
        30000,
      );

      // Auto mode on: a delete is still asked.
      await driver.click('.assistant-auto input');
      await until(async () => a.saved().assistant.auto === true, 'auto stored');
      await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the turn over', 30000);
      await driver.type('.assistant-input', `fake: call delete_task {"id":"aaaa0002"}${ENTER}`);
      await until(() => has(driver, '.proposal-card.open', 'Allow delete_task?'), 'the delete put to the person', 60000);
      const del = await driver.text('.proposal-card.open');
      assert.match(del, /Morvex · always asked/);
      assert.match(del, /auto mode never covers this/);
    } finally {
      await a.stop();
      a.box.cleanup();
    }
  },
);

test('a move of two cards stepped one at a time: the card moved back by hand after its step stays', { timeout: budget(300000) }, async () => {
  const a = await app([card('bbbb0001', 'First card'), card('bbbb0002', 'Second card')], {
    assistant: { tabs: [{ id: '1', title: '<script>window.ran = 1</script>' }] },
  });
  const { driver } = a;
  try {
    // A chat title with markup in it is shown as text.
    await until(async () => (await driver.texts('.chat-row .chat-name')).length > 0, 'the chat list', 30000);
    assert.deepEqual(await driver.texts('.chat-row .chat-name'), ['<script>window.ran = 1</script>']);
    assert.equal(await driver.count('.chat-list script'), 0);
    assert.equal(await driver.run<unknown>('return window.ran ?? null'), null);

    await ask(
      driver,
      'fake: call update_task {"tasks":["bbbb0001"],"feature":"docs"}',
      'fake: call move_task {"tasks":["bbbb0001","bbbb0002"],"column":"later"}',
    );
    await until(() => has(driver, '.touched-cards', 'Waiting on you 2'), 'two cards waiting', 60000);
    assert.ok(await has(driver, '.chat-row[data-tab="1"]', '2'), 'the row counts two cards');
    await driver.click('.touched-row[data-card="bbbb0002"] .touched-step');
    await until(async () => a.column('bbbb0002') === 'later', 'the first step');
    await driver.drag('.card[data-card="bbbb0002"]', '.column[data-column=backlog]', 0.9);
    await until(async () => a.column('bbbb0002') === 'backlog', 'dragged back to Backlog');
    await until(async () => (await driver.count('.touched-row[data-card="bbbb0001"] .touched-step')) === 1, 'the other step');
    await driver.click('.touched-row[data-card="bbbb0001"] .touched-step');
    await until(async () => a.column('bbbb0001') === 'later', 'the second step');
    await until(
      async () =>
        jsonLines(join(a.folder, 'events', 'assistant.jsonl')).some(
          (l) => (l.morvex as Json).type === 'answer' && (l.morvex as Json).ok === true && (l.morvex as Json).by === undefined,
        ),
      'the proposal answered',
    );
    await quiet(1500);
    assert.equal(a.column('bbbb0002'), 'backlog', 'the card moved by hand stays');

    // "show" selects the card it names.
    await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the turn over', 30000);
    await driver.type('.assistant-input', `fake: call show_task {"id":"bbbb0002"}${ENTER}`);
    await until(async () => (await driver.count('.card-pane[data-card="bbbb0002"]')) === 1, 'the card shown', 60000);
  } finally {
    await a.stop();
    a.box.cleanup();
  }
});

test('the chat list, a Shift-click reference, the history, and the head chooser', { timeout: budget(300000) }, async () => {
  const now = new Date().toISOString();
  const a = await app([card('cccc0001', 'Tidy the cart')], {
    assistant: {
      tabs: [
        { id: '1', title: 'Old talk', at: now },
        { id: 't2', title: 'Second', at: now },
      ],
    },
  });
  const { driver } = a;
  try {
    assert.equal(await driver.text('.assistant-head-count'), '2 chats');
    await until(async () => (await driver.texts('.chat-row .chat-name')).length === 2, 'the chat list', 30000);
    assert.deepEqual(await driver.texts('.chat-row .chat-name'), ['Old talk', 'Second']);
    // A row picks its chat under the pointer.
    await driver.click('.chat-row[data-tab="t2"]');
    await until(async () => (await driver.count('.chat-row.active[data-tab="t2"]')) === 1, 'the second chat picked');
    await driver.click('.chat-row[data-tab="1"] .chat-age');
    await until(async () => (await driver.count('.chat-row.active[data-tab="1"]')) === 1, 'the first chat picked again');

    // Shift-click a card: its reference lands in the box after a blank.
    await driver.type('.assistant-input', 'look at');
    await driver.shiftClick('.card[data-card="cccc0001"]');
    await until(async () => (await boxValue(driver)) === 'look at cccc0001 "Tidy the cart"', 'the reference in the box');

    // Sent, then brought back with ArrowUp.
    await driver.type('.assistant-input', ENTER);
    await until(() => has(driver, '.assistant-transcript', 'You said:'), 'the reply', 60000);
    await driver.click('.assistant-input');
    await driver.press('\uE013');
    assert.equal(await boxValue(driver), 'look at cccc0001 "Tidy the cart"');
    await driver.run('const b = document.querySelector(".assistant-input"); b.focus();');

    // A double-click rename survives a later name_chat.
    await driver.run('document.querySelector(".chat-row[data-tab=\\"1\\"] .chat-name").dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))');
    await until(async () => (await driver.count('.chat-rename')) === 1, 'the name field');
    await driver.run('const i = document.querySelector(".chat-rename"); i.select();');
    await driver.type('.chat-rename', `Cart work${ENTER}`);
    await until(async () => a.saved().assistant.tabs.find((t) => t.id === '1')?.title === 'Cart work', 'the new name stored');
    assert.equal(a.saved().assistant.tabs.find((t) => t.id === '1')?.named, 'human');
    await driver.run('document.querySelector(".assistant-input").value = ""');
    await driver.type('.assistant-input', `fake: call name_chat {"title":"Assistant name"}${ENTER}`);
    await until(async () => a.messages().some((m) => String(m.text).includes('name_chat')), 'the name_chat turn', 30000);
    await until(async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1, 'the turn over', 30000);
    assert.equal(a.saved().assistant.tabs.find((t) => t.id === '1')?.title, 'Cart work');

    // A working chat asks before it closes; Keep keeps it.
    await driver.type('.assistant-input', `fake: wait ${join(a.box.dir, 'never')}${ENTER}`);
    await until(async () => (await driver.count('.chat-row[data-state=running]')) === 1, 'the chat running');
    await driver.click('.chat-row[data-tab="1"] .chat-close');
    await until(() => has(driver, '.chat-confirm', 'Ends the running turn.'), 'the question');
    await driver.click('.chat-confirm button:first-of-type');
    await until(async () => (await driver.count('.chat-row')) === 1, 'one chat left');
    await until(async () => a.saved().assistant.tabs.length === 1, 'the tab removed');

    // Closing the only chat leaves a fresh "New" one; Ctrl+T on it adds none.
    await driver.click('.chat-row .chat-close');
    await until(async () => (await driver.texts('.chat-row .chat-name')).join() === 'New', 'a fresh chat');
    await until(async () => a.saved().assistant.tabs.every((t) => t.id !== 't2' && t.id !== '1'), 'the fresh tab stored');
    const fresh = a.saved().assistant.tabs.map((t) => t.id);
    await driver.click('.assistant-input');
    await driver.press(CONTROL, 't');
    await quiet(1000);
    assert.deepEqual(
      a.saved().assistant.tabs.map((t) => t.id),
      fresh,
    );

    // Ctrl+J closes the dock and opens it again.
    await driver.press(CONTROL, 'j');
    await until(async () => a.saved().dockOpen === false, 'the dock closed');
    await driver.press(CONTROL, 'j');
    await until(async () => a.saved().dockOpen === true, 'the dock open again');
    assert.equal(await driver.count('.chat-row'), 1);
    // The board head's "New chat" on a used chat adds one.
    await driver.type('.assistant-input', `hello${ENTER}`);
    await until(
      async () => (await driver.count('.assistant-chat[data-state=idle]')) === 1 && a.saved().assistant.tabs[0]!.title === 'hello',
      'titled',
      60000,
    );
    await driver.click('.board-new-chat');
    await until(async () => a.saved().assistant.tabs.length === 2, 'a second chat');
    assert.equal(await driver.text('.assistant-head-count'), '2 chats');

    // The head offers the assistant agents; "Codex · Default" writes the agent without a model.
    await driver.click('.assistant-agent');
    await until(async () => (await driver.count('.picker-menu .picker-group-label')) > 0, 'the menu');
    assert.deepEqual(
      await driver.run<string[]>('return [...document.querySelectorAll(".picker-menu .picker-group-label")].map((e) => e.textContent)'),
      ['Claude Code', 'Codex'],
    );
    await driver.click('.picker-menu [data-value="codex:"]');
    const projectJson = () => JSON.parse(readFileSync(join(a.folder, 'project.json'), 'utf8')) as Json;
    await until(async () => projectJson().assistantAgent === 'codex', 'the agent saved');
    assert.ok(!('assistantModel' in projectJson()));

    // Collapsed, the dock keeps only the composer, with the state and Auto, and the new chat's example questions;
    // what was typed is still there when it opens again.
    await driver.type('.assistant-input', 'half typed');
    await driver.click('.assistant-dock-toggle');
    await until(async () => (await driver.count('.assistant-dock.open')) === 0, 'the dock collapsed');
    assert.equal(await driver.count('.assistant-transcript, .chat-list, .assistant-head'), 0);
    assert.equal(await driver.count('.assistant-dock .assistant-composer .assistant-state'), 1);
    assert.equal(await driver.count('.assistant-dock .assistant-composer .assistant-auto'), 1);
    assert.ok((await driver.count('.assistant-dock .assistant-examples button')) > 0, 'the example questions');
    assert.equal(await boxValue(driver), 'half typed');
    await driver.click('.assistant-dock-toggle');
    await until(async () => (await driver.count('.assistant-dock.open .assistant-transcript')) === 1, 'the dock open again');
    assert.equal(await boxValue(driver), 'half typed');
  } finally {
    await a.stop();
    a.box.cleanup();
  }
});
