// The card's "Update branch" run in the real app: while the Rebase press catches the ticket branch up, the card shows
// the run like any action run; once it ends, pressing it shows the run and starts nothing.
import assert from 'node:assert/strict';
import { chmodSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, clearToasts, popover, select, text } from '../../support/actionWorld';
import { until } from '../../support/webdriver';
import { commitFile, git } from '../../support/git';
import type { Card } from '../../e2e/world';
import { quiet, budget } from '../../support/budget';

const world = actionDesktop();
const BUTTON = '.card-actions .action-button[data-action="Update branch"]';
const MARK = '.card-actions .action-mark[data-action="Update branch"]';

test('the Update branch run shows on the card while it runs, and pressing it afterwards only shows it', { timeout: budget(300000) }, async () => {
  const w = world({ actions: [], cards: [{ column: 'review', started: true }] });
  const tree = join(w.folder, 'work', 'c1', 'shop');
  // The card landed one commit on feature/T; main then moved on by two.
  const m0 = git(w.repo, 'rev-parse', 'main');
  const f1 = commitFile(tree, 'f.txt');
  git(w.repo, 'branch', 'feature/T', f1);
  git(w.repo, 'push', '-q', 'origin', 'feature/T');
  for (const i of [1, 2]) commitFile(w.repo, `m${i}.txt`);
  git(w.repo, 'push', '-q', 'origin', 'main');
  const boardPath = join(w.folder, 'board.json');
  const board = JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: Card[] };
  Object.assign(board.tasks[0]!, {
    targetByRepo: { shop: 'feature/T' },
    baseByRepo: { shop: 'feature/T' },
    landedByRepo: { shop: { before: m0, after: f1 } },
  });
  writeFileSync(boardPath, JSON.stringify(board));
  // The update's push waits at a gate, so the run can be seen while it runs.
  const gate = join(w.box.dir, 'push-gate');
  const hook = join(w.repo, '.git', 'hooks', 'pre-push');
  writeFileSync(hook, `#!/bin/sh\nfor i in $(seq 600); do [ -e '${gate}' ] && exit 0; sleep 0.1; done\nexit 0\n`);
  chmodSync(hook, 0o755);
  try {
    const driver = await w.start();
    await select(driver, 'c1');
    assert.equal(await driver.count(BUTTON), 0, 'no update row before an update');
    await until(async () => (await driver.count('.recovery.rebase:not([disabled])')) > 0, 'the Rebase press', 60000);
    await driver.click('.recovery.rebase');

    await until(async () => (await driver.count(`${MARK}.mark-running`)) === 1, 'the running update on the card', 60000);
    assert.equal(await text(driver, BUTTON), 'Update branch');
    assert.equal(await driver.run<string>(`return document.querySelector(${JSON.stringify(BUTTON)}).title`), 'Show the run');
    await driver.click(BUTTON);
    await popover(driver, 'the running update', (t) => t.includes('Update branch') && t.includes('RUNNING'));
    assert.equal(await driver.count('.run-popover .run-again'), 0);

    writeFileSync(gate, '');
    await until(
      async () => (await text(driver, '.toasts')).includes('Rebased feature/T onto main and force-pushed it: 2 commits.'),
      'the rebase reply',
      90000,
    );
    await until(async () => (await driver.count(`${MARK}.mark-running`)) === 0, 'the update over');
    const moved = git(w.origin, 'rev-parse', 'feature/T');
    assert.equal(git(w.origin, 'rev-parse', 'feature/T^'), git(w.origin, 'rev-parse', 'main'), 'origin moved onto main');

    // Ended, the row stays with its mark; a press shows the run, offers no second run, and merges nothing.
    await until(async () => (await driver.count(BUTTON)) === 1, 'the ended update still shown');
    await driver.run('document.querySelector(".run-close")?.click()');
    await until(async () => (await driver.count('.run-popover')) === 0, 'the popover closed');
    await clearToasts(driver);
    await driver.click(BUTTON);
    await popover(driver, 'the ended update', (t) => t.includes('Update branch') && !t.includes('RUNNING'));
    assert.equal(await driver.count('.run-popover .run-again, .run-popover .run-ask'), 0);
    // Main moves again: a press on the ended row must not catch feature/T up by itself.
    commitFile(w.repo, 'm3.txt');
    git(w.repo, 'push', '-q', 'origin', 'main');
    await driver.run('document.querySelector(".run-close")?.click()');
    await clearToasts(driver);
    // Main's move can bring back the Rebase press beside the row: press the row where it is drawn once it holds still.
    await driver.settled(BUTTON);
    await driver.pointerClick(BUTTON);
    await quiet(3000);
    assert.equal(git(w.origin, 'rev-parse', 'feature/T'), moved, 'nothing merged or pushed by the press');
    assert.equal(await driver.count(`${MARK}.mark-running`), 0);
  } finally {
    await w.stop();
  }
});
