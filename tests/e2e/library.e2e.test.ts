// The Library in the real app, from a fresh project: the assistant writes a document; the person opens it in Library
// mode, comments on a line and sends it; the assistant's reply appears under the comment and the person resolves it.
// A file the person adds through the open dialog is shown by the file viewer, and a card's agent reads it with
// `get_file`.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until, type Driver } from '../support/webdriver';
import { ask, createProject, fail, fileCard, openDock, page, startCard, waitSeen, World } from './world';
import { chooseIn } from '../support/chooser';
import { budget } from '../support/budget';

const { x, bus } = privateDesktop();
const PLAN = '# Release plan\n\nShip the cart on Friday.\n\nTell the shop owners.\n';
const COMMENT = 'Which Friday?';
const REPLY = 'The first Friday of next month.';
const UPLOAD = 'Opening hours: nine to five.\n';

/** Three quick clicks in the middle of the element: the browser selects its paragraph, as a person's would. */
async function tripleClick(driver: Driver, css: string): Promise<void> {
  const [x, y] = await page<number[]>(
    driver,
    'const e = document.querySelector(arguments[0]); e.scrollIntoView({ block: "nearest" }); const r = e.getBoundingClientRect(); return [Math.round(r.left + Math.min(r.width / 2, 40)), Math.round(r.top + r.height / 2)];',
    css,
  );
  const click = [
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ];
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, x, y }, ...click, ...click, ...click],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

test(
  'the Library: a document the assistant wrote, a comment answered and resolved, an upload a card agent reads',
  { timeout: budget(420000) },
  async () => {
    const w = new World({ display: x.display, bus: bus.address }, { trusted: true });
    w.env.FAKE_DOC_REPLY = REPLY;
    const upload = join(w.box.env.HOME!, 'in', 'hours.txt');
    mkdirSync(join(w.box.env.HOME!, 'in'), { recursive: true });
    writeFileSync(upload, UPLOAD);
    try {
      const driver = await w.start();
      await createProject(w, driver);
      const folder = w.projectFolder();
      await openDock(driver);
      await ask(driver, `fake: call set_document ${JSON.stringify({ name: 'release-plan', text: PLAN })}`);
      await until(async () => existsSync(join(folder, 'docs', 'release-plan.md')), 'the document written', 60000).catch((e) =>
        fail(driver, 'set_document', e),
      );
      assert.equal(readFileSync(join(folder, 'docs', 'release-plan.md'), 'utf8'), PLAN);

      // Library mode: the document in the tree, opened.
      await driver.click('.mode-button[data-mode=library]');
      const row = '.lib-row[data-kind="document"][data-name="release-plan"] .lib-main';
      await until(async () => (await driver.count(row)) === 1, 'the document in the tree', 30000).catch((e) => fail(driver, 'Library mode', e));
      await driver.click(row);
      const line = '.doc-read [data-line]:not(h1)';
      await until(
        () => page<boolean>(driver, 'return [...document.querySelectorAll(arguments[0])].some((e) => e.textContent.includes("Ship the cart"))', line),
        'the document drawn',
        30000,
      ).catch((e) => fail(driver, 'the document', e));
      await page(
        driver,
        '[...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes("Ship the cart")).dataset.pick = "1"',
        line,
      );

      // The person picks the line, comments on it and sends it to the assistant.
      await tripleClick(driver, '[data-pick="1"]');
      await driver.click('.doc-comments .rail-add');
      await until(async () => (await driver.count('.doc-comments textarea[placeholder="Add a comment…"]')) === 1, 'the comment box');
      await driver.type('.doc-comments textarea[placeholder="Add a comment…"]', COMMENT);
      await page(driver, '[...document.querySelectorAll(".doc-comments .draft-buttons button")].find((b) => b.textContent === "Comment").click()');
      const file = join(folder, 'docs', 'comments', 'release-plan.json');
      const comments = () =>
        existsSync(file)
          ? (JSON.parse(readFileSync(file, 'utf8')).comments as {
              id: string;
              anchor: { context?: string };
              body: string;
              resolved?: boolean;
              replies: { from: string; body: string }[];
            }[])
          : [];
      await until(async () => comments().some((c) => c.body === COMMENT), 'the comment stored');
      const [mine] = comments();
      assert.match(mine!.anchor.context ?? '', /Ship the cart on Friday\./);
      await until(async () => page<boolean>(driver, 'return !document.querySelector(".doc-comments .rail-send").disabled'), 'Send ready');
      await driver.click('.doc-comments .rail-send');

      // The assistant's reply appears under the comment; the person resolves it.
      await until(async () => comments()[0]?.replies.some((r) => r.body === REPLY), "the assistant's reply stored", 60000).catch((e) =>
        fail(driver, 'the reply', e),
      );
      await waitSeen(driver, REPLY, 'the reply under the comment', { scroll: true });
      const thread = await page<string>(driver, 'return document.getElementById("doc-comment-" + arguments[0])?.innerText ?? ""', mine!.id);
      assert.ok(thread.includes(COMMENT) && thread.includes(REPLY), thread);
      await driver.click(`#doc-comment-${mine!.id} .anchored-resolve`);
      await until(async () => comments()[0]?.resolved === true, 'the comment resolved');
      await until(async () => (await driver.count(`#doc-comment-${mine!.id}.resolved`)) === 1, 'drawn resolved');

      // An upload through the open dialog, shown by the viewer.
      await until(
        async () =>
          (await driver.count('.picker-menu .picker-row')) > 0 || page<boolean>(driver, 'document.querySelector(".lib-new").click(); return false'),
        'the New menu',
      );
      await page(driver, '[...document.querySelectorAll(".picker-menu .picker-row")].find((r) => r.textContent.trim() === "File…").click()');
      const xdo = (...args: string[]) => spawnSync('xdotool', args, { env: w.env, encoding: 'utf8' });
      await until(
        async () => xdo('search', '--onlyvisible', '--name', '^Add files to the Library$').stdout.trim().split('\n').filter(Boolean)[0],
        'the open dialog',
        30000,
      );
      await chooseIn(w.env.DISPLAY!, 'Add files to the Library', upload);
      const added = join(folder, 'files', 'hours.txt');
      await until(async () => existsSync(added) && readFileSync(added, 'utf8') === UPLOAD, 'hours.txt added', 30000).catch((e) =>
        fail(driver, 'the upload', e),
      );
      await until(async () => (await driver.count('.lib-row.selected[data-name="hours.txt"]')) === 1, 'hours.txt selected', 30000);
      await waitSeen(driver, 'Opening hours: nine to five.', 'the file in the viewer');

      // A card's agent reads it.
      await driver.click('.mode-button[data-mode=board]');
      const card = await fileCard(w, driver, '## Read the hours\nRead the uploaded hours. #file:hours.txt', 'Read the hours');
      await startCard(w, driver, card.id);
      const read = await until(async () => w.journal().find((j) => j.event === 'file'), 'the agent calling get_file', 90000).catch((e) =>
        fail(driver, 'get_file', e),
      );
      assert.equal(read.name, 'hours.txt');
      assert.equal(read.ok, true, read.result);
      assert.ok(String(read.result).includes('Opening hours: nine to five.'), read.result);
    } finally {
      await w.stop();
    }
  },
);
