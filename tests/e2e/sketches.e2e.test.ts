// Sketches in the real app, from a fresh project: the assistant draws one; the person opens it in the Library, drags
// a box, undoes and redoes it; an edit the assistant made on the older drawing is refused; a comment travels both
// ways through the rail.
import assert from 'node:assert/strict';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until, type Driver } from '../support/webdriver';
import { ask, CONTROL, createProject, fail, openDock, page, SHIFT, World } from './world';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
const CANVAS = '.sketch-surface canvas';
const SKETCH = {
  name: 'flow',
  title: 'Flow',
  nodes: [
    { id: 'a', label: 'Alpha' },
    { id: 'b', label: 'Beta' },
  ],
  edges: [{ from: 'a', to: 'b' }],
  positions: { a: { x: 0, y: 0 }, b: { x: 200, y: 0 } },
};
const MINE = 'Should Beta come first?';
const REPLY = 'No: Alpha feeds it.';
const THEIRS = 'Beta needs a retry.';

/** A press at `from`, moved to `to` in small steps, and let go, as a person drags. */
async function drag(driver: Driver, from: { x: number; y: number }, to: { x: number; y: number }): Promise<void> {
  const moves = Array.from({ length: 8 }, (_, i) => ({
    type: 'pointerMove',
    duration: 20,
    x: Math.round(from.x + ((to.x - from.x) * (i + 1)) / 8),
    y: Math.round(from.y + ((to.y - from.y) * (i + 1)) / 8),
  }));
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, ...from },
          { type: 'pointerDown', button: 0 },
          ...moves,
          { type: 'pause', duration: 60 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

test('a sketch the assistant drew: dragged, undone, redone, a stale edit refused, comments both ways', { timeout: budget(300000) }, async () => {
  const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
  try {
    const driver = await w.start();
    await createProject(w, driver);
    const folder = w.projectFolder();
    const path = join(folder, 'sketches', 'flow.json');
    const file = () => JSON.parse(readFileSync(path, 'utf8')) as typeof SKETCH & { rev: number };
    await openDock(driver);
    await ask(driver, `fake: call set_sketch ${w.args('sketch', SKETCH)}`);
    await until(async () => existsSync(path), 'the sketch written', 60000).catch((e) => fail(driver, 'set_sketch', e));
    const drawn = file().rev;

    // The person opens it in the Library.
    if ((await driver.count('.library-mode')) === 0) await driver.click('.mode-button[data-mode=library]');
    const row = '.lib-row[data-name="flow"] .lib-main';
    await until(async () => (await driver.count(row)) === 1, 'the sketch in the tree', 30000).catch((e) => fail(driver, 'Library mode', e));
    await driver.click(row);
    await until(
      async () => (await driver.count(CANVAS)) === 1 && page<boolean>(driver, 'return Boolean(document.querySelector(arguments[0]).__zoom)', CANVAS),
      'the sketch drawn',
      30000,
    ).catch((e) => fail(driver, 'the sketch', e));
    // The camera comes to rest before the press aims at a node in it.
    let camera = '';
    await until(async () => {
      const now = await page<string>(driver, 'const t = document.querySelector(arguments[0]).__zoom; return [t.k, t.x, t.y].join();', CANVAS);
      const still = now === camera;
      camera = now;
      return still;
    }, 'the sketch camera at rest');

    // Beta dragged by (100, 60) on screen: one write, b moved, a stays.
    const cam = await page<{ k: number; x: number; y: number; left: number; top: number }>(
      driver,
      'const c = document.querySelector(arguments[0]); const t = c.__zoom; const r = c.getBoundingClientRect(); return { k: t.k, x: t.x, y: t.y, left: r.left, top: r.top };',
      CANVAS,
    );
    const beta = { x: Math.round(cam.left + cam.x + (200 + 16) * cam.k), y: Math.round(cam.top + cam.y + 17 * cam.k) };
    await drag(driver, beta, { x: beta.x + 100, y: beta.y + 60 });
    await until(async () => file().rev === drawn + 1, 'the drag written').catch((e) => fail(driver, 'the drag', e));
    const moved = file().positions.b;
    assert.notDeepEqual(moved, SKETCH.positions.b);
    assert.deepEqual(file().positions.a, SKETCH.positions.a);

    // Undo puts Beta back, redo moves it again: each a write of its own.
    await driver.press(CONTROL, 'z');
    await until(async () => file().rev === drawn + 2, 'the undo').catch((e) => fail(driver, 'Ctrl+Z', e));
    assert.deepEqual(file().positions.b, SKETCH.positions.b);
    await driver.press(CONTROL, SHIFT, 'z');
    await until(async () => file().rev === drawn + 3, 'the redo').catch((e) => fail(driver, 'Ctrl+Shift+Z', e));
    assert.deepEqual(file().positions.b, moved);

    // The assistant's edit made on the drawing as it first read it is refused with its reason; nothing changes.
    const now = drawn + 3;
    await ask(driver, `fake: call edit_sketch ${JSON.stringify({ name: 'flow', rev: drawn, ops: [{ op: 'add_node', id: 'c', label: 'Gamma' }] })}`);
    const calls = () => w.assistantJournal().filter((e) => e.event === 'call');
    const refused = await until(async () => calls().find((c) => c.tool === 'edit_sketch'), 'the edit answered', 60000).catch((e) =>
      fail(driver, 'edit_sketch', e),
    );
    assert.equal(refused.ok, false, refused.result);
    assert.ok(
      String(refused.result).includes(
        `flow is at rev ${now}, and these ops were made on rev ${drawn}. Somebody has drawn on it since. Read it again and build your changes on what is there now.`,
      ),
      refused.result,
    );
    assert.equal(file().rev, now);
    assert.equal(file().nodes.length, 2);

    // The person's comment on the whole sketch, sent: the assistant is asked to answer it.
    const comments = () => {
      const f = join(folder, 'sketches', 'comments', 'flow.json');
      return existsSync(f) ? (JSON.parse(readFileSync(f, 'utf8')).comments as { id: string; body: string; replies: { body: string }[] }[]) : [];
    };
    await driver.click('.sketch-comments .rail-add');
    await until(async () => (await driver.count('.sketch-comments .draft textarea')) === 1, 'the comment box');
    await driver.type('.sketch-comments .draft textarea', MINE);
    await driver.click('.sketch-comments .draft .primary');
    const mine = await until(async () => comments().find((c) => c.body === MINE), 'the comment stored').catch((e) => fail(driver, 'Comment', e));
    await until(async () => page<boolean>(driver, 'return !document.querySelector(".sketch-comments .rail-send").disabled'), 'Send ready');
    await driver.click('.sketch-comments .rail-send');
    const question = `Answer comment ${mine.id} on the sketch "flow".`;
    await until(
      async () => w.assistantJournal().some((m) => m.event === 'message' && String(m.text).includes(question)),
      'the question reaching the assistant',
      60000,
    ).catch((e) => fail(driver, 'Send', e));

    // The assistant replies to it and leaves a comment of its own on Beta: both show in the rail.
    await ask(
      driver,
      `fake: call reply_to_sketch_comment ${JSON.stringify({ comment: mine.id, body: REPLY })}`,
      `fake: call add_sketch_comment ${JSON.stringify({ sketch: 'flow', node: 'b', body: THEIRS })}`,
    );
    await until(
      async () =>
        (await page<string>(driver, 'return document.getElementById(arguments[0])?.innerText ?? ""', `sketch-comment-${mine.id}`)).includes(REPLY),
      'the reply in the rail',
      60000,
    ).catch((e) => fail(driver, 'reply_to_sketch_comment', e));
    await until(
      async () => (await page<string>(driver, 'return document.querySelector(".sketch-comments .rail-body")?.innerText ?? ""')).includes(THEIRS),
      "the assistant's comment in the rail",
      30000,
    ).catch((e) => fail(driver, 'add_sketch_comment', e));
    assert.ok(comments()[0]!.replies.some((r) => r.body === REPLY));
  } finally {
    await w.stop();
  }
});
