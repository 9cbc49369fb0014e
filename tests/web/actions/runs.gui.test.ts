// What a run says in the real app, read as a person reads it: a failing make test names the failing test in a popover
// that fits the window, a line still going never reads done, a success shows its output, a gate's refusal shows once
// naming the gate, notices keep to a line each, and a toast leaves the card pane's head pressable.
import assert from 'node:assert/strict';
import { existsSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, closePopover, openMark, popover, press, select, text } from '../../support/actionWorld';
import { until } from '../../support/webdriver';
import { page } from '../../e2e/world';
import { budget } from '../../support/budget';

const world = actionDesktop();
const CONTROL = '\uE009';
const RIGHT = '\uE014';

// A test target that names its failing test on standard output, as make and test runners do, then fails.
const MAKEFILE = [
  'test:',
  '\t@echo "ok 1 test_signup"',
  '\t@echo "FAIL 2 test_login"',
  '\t@exit 1',
  'pass:',
  '\t@echo "ok 1 test_signup"',
  '\t@echo "2 passed"',
  '',
].join('\n');

test(
  'a failing make test, a run still going, a success, a gate that shuts, notices on a line each, a toast clear of the head',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [
        { name: 'Test', kind: 'command', command: 'make test', exits: true },
        { name: 'Pass', kind: 'command', command: 'make pass', exits: true },
        { name: 'Slow', kind: 'command', command: 'sleep 3; echo slept; touch slept.txt', exits: true },
        { name: 'Explain', kind: 'prompt', prompt: 'Explain #turn:explain' },
        {
          name: 'Boom',
          kind: 'command',
          command:
            'echo "boom: the first of many words that will not fit on one line of the notice list at all, however wide the window is made"; echo second line; exit 3',
          exits: true,
        },
      ],
      more: { columns: [{ id: 'qa', name: 'QA', after: 'review', gate: 'action', gateRuns: 'Test' }] },
      cards: [
        { column: 'review', started: true },
        { column: 'review', started: true },
        { column: 'review', started: true },
      ],
      turns: { explain: { steps: [], reply: 'Explained it.' } },
    });
    for (const id of ['c1', 'c2', 'c3']) writeFileSync(join(w.folder, 'work', id, 'shop', 'Makefile'), MAKEFILE);
    const card = (id: string) => w.card((c) => c.id === id)!;
    try {
      const driver = await w.start();
      const dismissNotices = async () => {
        while ((await driver.count('.notice-dismiss')) > 0) await driver.click('.notice-dismiss');
      };
      await select(driver, 'c1');

      // The failure names the failing test, in a popover inside the window at both widths.
      await press(driver, 'Test');
      const failed = await popover(driver, 'Test FAILED', (t) => t.includes('FAILED'));
      assert.match(failed, /Running make test exited 2:\nok 1 test_signup\nFAIL 2 test_login\n/);
      await closePopover(driver);
      for (const width of [1600, 900]) {
        await driver.send('POST', '/window/rect', { width, height: 900 });
        await until(async () => (await page<number>(driver, 'return innerWidth')) <= width, `the window ${width} px wide`);
        await openMark(driver, 'Test');
        await popover(driver, 'the failing test named', (t) => t.includes('FAIL 2 test_login'));
        const box = await page<{ left: number; right: number; bottom: number; w: number; h: number }>(
          driver,
          'const r = document.querySelector(".action-popover").getBoundingClientRect(); return { left: r.left, right: r.right, bottom: r.bottom, w: innerWidth, h: innerHeight };',
        );
        assert.ok(
          box.left >= 8 && box.right <= box.w - 8 && box.bottom <= box.h - 8 && box.right - box.left <= 360,
          `${width}: ${JSON.stringify(box)}`,
        );
        await closePopover(driver);
      }
      await driver.send('POST', '/window/rect', { width: 1280, height: 820 });

      // A run still going reads running, every time it is looked at, until its line has ended.
      const slept = join(w.folder, 'work', 'c1', 'shop', 'slept.txt');
      await press(driver, 'Slow');
      const seen = new Set<string>();
      await until(
        async () => {
          const over = existsSync(slept);
          const t = await text(driver, '.run-popover .run-state');
          if (!over) seen.add(t);
          return over;
        },
        'the slow line ended',
        30000,
      );
      assert.ok(!seen.has('DONE') && seen.has('RUNNING'), [...seen].join(', '));
      const slow = await popover(driver, 'Slow DONE', (t) => t.includes('DONE'));
      assert.match(slow, /\nslept$/);
      await closePopover(driver);

      // A success shows what it printed.
      await press(driver, 'Pass');
      const passed = await popover(driver, 'Pass DONE', (t) => t.includes('DONE'));
      assert.match(passed, /make pass · \d+\.\ds\nok 1 test_signup\n2 passed$/);
      await closePopover(driver);

      // The gate into QA runs Test, which fails: the card stays, and says so once, naming the column and the gate.
      await dismissNotices();
      await select(driver, 'c2');
      await driver.press(CONTROL, RIGHT);
      await until(async () => typeof card('c2').gateBlocked === 'string', 'the gate shut', 60000);
      assert.equal(card('c2').column, 'review');
      const problems = '.card[data-card="c2"] .card-problems';
      await until(
        async () => (await text(driver, problems)).startsWith('The gate into QA ran Test and shut: Running make test exited 2:'),
        'the gate named on the card',
      );
      const told = await page<string[]>(
        driver,
        'return [...document.querySelectorAll(\'.notice, .toast, .card[data-card="c2"] .card-problems li\')].map((e) => e.textContent)',
      );
      assert.equal(told.filter((t) => t.includes('FAIL 2 test_login')).length, 1, JSON.stringify(told));

      // Three failures, three notices, a line each; the one that does not fit opens on More.
      await dismissNotices();
      await select(driver, 'c3');
      await press(driver, 'Test');
      await popover(driver, 'Test FAILED on c3', (t) => t.includes('FAILED'));
      await closePopover(driver);
      await press(driver, 'Boom');
      await popover(driver, 'Boom FAILED on c3', (t) => t.includes('FAILED'));
      await closePopover(driver);
      await select(driver, 'c1');
      await press(driver, 'Boom');
      await popover(driver, 'Boom FAILED on c1', (t) => t.includes('FAILED'));
      await closePopover(driver);
      await until(async () => (await driver.count('[data-testid=notice]')) === 3, 'three notices');
      const rows = await page<{ heights: number[]; list: number; line: number }>(
        driver,
        'const rows = [...document.querySelectorAll("[data-testid=notice]")]; return { heights: rows.map((r) => r.getBoundingClientRect().height), list: document.querySelector("[data-testid=notices]").getBoundingClientRect().height, line: parseFloat(getComputedStyle(rows[0]).lineHeight) };',
      );
      for (const h of rows.heights) assert.ok(h <= rows.line + 12, `a notice ${h} px high: ${JSON.stringify(rows)}`);
      assert.ok(rows.list <= rows.heights.length * (rows.line + 16) + 12, JSON.stringify(rows));
      const boom = '[data-testid=notice]:has(.notice-more)';
      await until(async () => (await driver.count(boom)) > 0, 'More on the long notice');
      const before = await page<number>(driver, 'return document.querySelector(arguments[0]).getBoundingClientRect().height', boom);
      await driver.click(`${boom} .notice-more`);
      await until(
        async () => (await page<number>(driver, 'return document.querySelector(".notice.open")?.getBoundingClientRect().height ?? 0')) > before + 10,
        'the notice opened',
      );
      assert.equal(await text(driver, '.notice.open .notice-more'), 'Less');
      await driver.click('.notice.open .notice-more');
      await until(async () => (await driver.count('.notice.open')) === 0, 'the notice closed again');

      // A reply toast comes up while the card pane is at full size; Back to board is pressed while it is up.
      await driver.click('.pane-full');
      await until(async () => (await driver.count('.board')) === 0, 'the board hidden');
      await press(driver, 'Explain');
      await until(async () => (await text(driver, '.toasts')).includes('Explained it.'), 'the reply toast', 60000);
      await driver.click('.run-close');
      const clear = await page<boolean>(
        driver,
        'const b = document.querySelector(".pane-full").getBoundingClientRect(); return document.elementFromPoint(b.left + b.width / 2, b.top + b.height / 2)?.closest(".pane-full") != null;',
      );
      assert.ok(clear, 'the toast lies over Back to board');
      assert.equal(await text(driver, '.pane-full'), 'Back to board');
      assert.equal(await driver.count('.toast'), 1, 'the toast is up for the press');
      await driver.click('.pane-full');
      await until(async () => (await driver.count('.board')) === 1, 'the board back');
    } finally {
      await w.stop();
    }
  },
);
