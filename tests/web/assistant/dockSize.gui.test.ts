// The dock as a person sizes and reads it: the grip drags between the least height and the room the board keeps above it
// under a real pointer, the transcript follows its end and shows a question as it arrives, Ctrl+J focuses the composer.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { privateDesktop } from '../../support/desktop';
import { openShop } from '../../support/shop';
import { until, type Driver } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const desktop = privateDesktop();

type Box = { top: number; bottom: number; height: number; room: number; grip: number; selected: number };

/**
 * The dock's box, the room the view keeps above it (the notices lie between the two), the grip's middle and how much
 * page text is selected.
 */
const measure = (d: Driver) =>
  d.run<Box>(
    'const dock = document.querySelector(".assistant-dock.open"); const r = dock.getBoundingClientRect();' +
      ' const g = dock.querySelector(".assistant-dock-handle").getBoundingClientRect();' +
      ' const view = document.querySelector(".project-main > .board-area, .project-main > .mode-area").getBoundingClientRect();' +
      ' return { top: r.top, bottom: r.bottom, height: r.height, room: view.height, grip: g.top + g.height / 2, selected: String(getSelection()).length };',
  );

/**
 * Presses on the grip's middle and lets go at `y`, moving in steps as a hand does. On a loaded machine the first press
 * can come before the page has drawn the dock where it was measured: a drag that moved nothing is made once more.
 */
async function dragGrip(d: Driver, y: number): Promise<void> {
  const before = (await measure(d)).top;
  await dragOnce(d, y);
  const moved = await until(async () => (await measure(d)).top !== before, 'the dock moved', 3000).then(
    () => true,
    () => false,
  );
  if (moved || Math.abs(before - y) < 4) return;
  await d.run('getSelection().removeAllRanges()');
  await dragOnce(d, y);
}

async function dragOnce(d: Driver, y: number): Promise<void> {
  // A person presses where the grip is drawn: a notice arriving at start-up can still move it.
  await d.settled('.assistant-dock-handle');
  const { grip } = await measure(d);
  const x = await d.run<number>('return Math.round(window.innerWidth / 3)');
  const from = Math.round(grip);
  const moves = Array.from({ length: 8 }, (_, i) => ({ type: 'pointerMove', duration: 30, x, y: Math.round(from + ((y - from) * (i + 1)) / 8) }));
  await d.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, x, y: from },
          { type: 'pointerDown', button: 0 },
          ...moves,
          { type: 'pause', duration: 100 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await d.send('DELETE', '/actions');
}

test('a stored dock height too tall for the window is drawn with the board keeping 300 px above it', { timeout: budget(240000) }, async () => {
  const a = await openShop(desktop, { board: { dockHeight: 763 } });
  const { driver } = a;
  try {
    await driver.send('POST', '/window/rect', { width: 1280, height: 820 });
    // Stored taller than the window allows: drawn with the board's 300 px above it.
    await until(async () => Math.abs((await measure(driver)).room - 300) <= 1, 'the stored height drawn within the window', 15000).catch(
      async (e: Error) => {
        const holder = await driver.run<string>(
          'const d = document.querySelector(".assistant-dock.open"); const p = d.parentElement; return p.className + " " + JSON.stringify(p.getBoundingClientRect()) + " " + getComputedStyle(d).maxHeight + " " + getComputedStyle(p).display + " " + getComputedStyle(p).height',
        );
        throw new Error(`${e.message}: ${JSON.stringify(await measure(driver))} in ${holder}`);
      },
    );
  } finally {
    await a.stop();
    a.box.cleanup();
  }
});

test('the dock grip drags between 160 px and the height that leaves 300 px above', { timeout: budget(240000) }, async () => {
  const a = await openShop(desktop, { board: { dockHeight: 763 } });
  const { driver } = a;
  try {
    await driver.send('POST', '/window/rect', { width: 1280, height: 820 });
    await until(async () => Math.abs((await measure(driver)).room - 300) <= 1, 'the stored height drawn within the window', 15000);
    // Dragged to the window's foot: the least height, stored on release.
    await dragGrip(driver, (await driver.run<number>('return innerHeight')) - 2);
    await until(async () => Math.abs((await measure(driver)).height - 160) <= 1, 'the dock at its least height', 10000).catch(async (e: Error) => {
      const at = await driver.run<string>(
        'const g = document.querySelector(".assistant-dock-handle").getBoundingClientRect(); const el = document.elementFromPoint(Math.round(innerWidth / 3), g.top + g.height / 2); return el.outerHTML.slice(0, 200)',
      );
      throw new Error(`${e.message}: ${JSON.stringify(await measure(driver))} under the grip ${at}`);
    });
    await until(async () => (a.saved() as { dockHeight?: number }).dockHeight === 160, 'the least height stored', 10000);
    assert.equal((await measure(driver)).selected, 0, 'a drag selects no page text');

    // Dragged to 500 px from the window's top, between the bounds: the dock's top follows the pointer.
    await dragGrip(driver, 500);
    await until(async () => Math.abs((await measure(driver)).top - 500) <= 4, 'the dock top at the pointer', 10000);

    // Dragged to the window's top: the board keeps its 300 px.
    await dragGrip(driver, 5);
    await until(async () => Math.abs((await measure(driver)).room - 300) <= 1, 'the board keeping 300 px above the dock', 10000);
    const top = (await measure(driver)).height;
    await until(async () => Math.abs(((a.saved() as { dockHeight?: number }).dockHeight ?? 0) - top) <= 1, 'the height stored on release', 10000);
    assert.equal((await measure(driver)).selected, 0, 'a drag selects no page text');
  } finally {
    await a.stop();
    a.box.cleanup();
  }
});

const CONTROL = '\uE009';
const ENTER = '\uE007';

/** Whether the element is drawn inside the transcript's visible box and is what a press at its middle reaches. */
const inView = (d: Driver, css: string) =>
  d.run<boolean>(
    'const el = [...document.querySelectorAll(arguments[0])].pop(); if (!el) return false; const t = el.closest(".assistant-transcript").getBoundingClientRect(); const r = el.getBoundingClientRect();' +
      ' const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2); return r.top >= t.top - 1 && r.bottom <= t.bottom + 1 && (hit === el || el.contains(hit));',
    css,
  );

test(
  'the transcript follows its end, a question is shown the moment it arrives, Ctrl+J hands the composer the focus, and a new chat is recent',
  { timeout: budget(300000) },
  async () => {
    // Tab 1 as a fresh project has it: never stamped with a time.
    const a = await openShop(desktop, { board: { tasks: [{ id: 'aaaa0001', title: 'Fix the login', column: 'backlog', repos: ['shop'] }] } });
    const { driver } = a;
    try {
      await driver.send('POST', '/window/rect', { width: 1280, height: 820 });
      // A long reply, then a change put to the person.
      const says = Array.from({ length: 40 }, (_, i) => `fake: say Line ${i + 1} of a long answer.`).join('\n');
      await driver.run(
        'const box = document.querySelector(".assistant-input"); const set = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, "value").set; set.call(box, arguments[0]); box.dispatchEvent(new Event("input", { bubbles: true }));',
        `${says}\nfake: call update_task {"tasks":["aaaa0001"],"feature":"auth"}`,
      );
      await driver.type('.assistant-input', ENTER);
      await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1, 'the question', 60000);
      await until(() => inView(driver, '.proposal-card.open .proposal-yes'), '"Yes" in view and pressable without scrolling', 10000);

      // Scrolled up by the person, the transcript stays where it was while the turn ends.
      await driver.run('document.querySelector(".assistant-transcript").scrollTop = 0');
      await quiet(500);
      assert.equal(await driver.run<number>('return document.querySelector(".assistant-transcript").scrollTop'), 0);

      // A second chat, then back to the first: it opens at its end.
      await driver.click('.chat-new');
      await until(async () => (await driver.count('.chat-row')) === 2, 'two chats', 10000);
      const groups = await driver.run<string[]>(
        'return [...document.querySelectorAll(".chat-group")].map((g) => g.dataset.group + ":" + [...g.querySelectorAll(".chat-row")].map((r) => r.dataset.tab).join())',
      );
      assert.ok(!groups.some((g) => g.startsWith('Older')), `no chat is older than a day: ${groups.join(' ')}`);
      await driver.click('.chat-row[data-tab="1"]');
      await until(() => inView(driver, '.proposal-card.open .proposal-yes'), 'the reopened chat at its end', 10000);

      // Ctrl+J closes the dock and opens it again with the focus in the composer.
      await driver.click('.board');
      await driver.press(CONTROL, 'j');
      await until(async () => (await driver.count('.assistant-dock.open')) === 0, 'the dock closed', 10000);
      await driver.run('document.activeElement && document.activeElement.blur()');
      await driver.press(CONTROL, 'j');
      await until(async () => (await driver.count('.assistant-dock.open')) === 1, 'the dock open', 10000);
      await until(
        () => driver.run<boolean>('return document.activeElement === document.querySelector(".assistant-dock.open .assistant-input")'),
        'the composer focused',
        10000,
      );
    } finally {
      await a.stop();
      a.box.cleanup();
    }
  },
);
