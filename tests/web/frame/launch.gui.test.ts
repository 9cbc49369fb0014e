// Folders no card owns, found at launch, in the real app: the "Launch" toast lists each with its size and state, and
// Remove takes the folder and the worktree in it while the branch stays.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { shopProject } from '../../support/shop';
import { driveApp, until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();

test(
  'the launch lists the folders no card owns, and Remove takes each with its worktree, keeping the branch',
  { timeout: budget(180000) },
  async () => {
    const box = sandbox();
    const { repo, folder } = shopProject(box, {}, { tasks: [] });
    const work = join(folder, 'work');
    mkdirSync(work, { recursive: true });
    // One folder holds a worktree with a change nobody committed; the other a file and no worktree.
    const tree = join(work, 'aaaa0001', 'shop');
    git(repo, 'worktree', 'add', '-q', '-b', 'morvex/aaaa0001', tree);
    writeFileSync(join(tree, 'draft.txt'), 'not committed\n');
    mkdirSync(join(work, 'bbbb0002'));
    writeFileSync(join(work, 'bbbb0002', 'notes.txt'), 'kept by hand\n');

    const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
    const { driver } = app;
    const row = (card: string) => `.held-folder[data-folder$="/${card}"]`;
    try {
      await until(async () => (await driver.count('.held-folder')) === 2, 'the two held folders', 60000);
      // The pointer over the toast keeps it while the person reads it.
      await driver.hover('.toast');
      assert.equal(await driver.text('.toast .toast-title'), 'Launch');
      assert.equal(
        await driver.text('.toast .toast-text'),
        '2 folders no card owns still hold files. Remove takes the folder and any worktree in it. The branch stays.',
      );
      const seen = await driver.run<{ name: string; title: string; detail: string; dirty: boolean }[]>(
        'return [...document.querySelectorAll(".held-folder")].map((r) => ({ name: r.querySelector(".held-name").textContent, title: r.querySelector(".held-name").title, detail: r.querySelector(".held-detail").textContent, dirty: r.classList.contains("dirty") }))',
      );
      const a = seen.find((r) => r.name === 'aaaa0001')!;
      const b = seen.find((r) => r.name === 'bbbb0002')!;
      assert.equal(a.title, join(work, 'aaaa0001'));
      assert.match(a.detail, /^shop · [\d.]+ (bytes|KB|MB) · uncommitted changes$/);
      assert.equal(a.dirty, true);
      assert.match(b.detail, /^shop · \d+ bytes · not a worktree$/);
      assert.equal(b.dirty, false);

      await driver.click(`${row('aaaa0001')} .held-remove`);
      await until(async () => (await driver.count(row('aaaa0001'))) === 0, 'the first row gone');
      assert.equal(existsSync(join(work, 'aaaa0001')), false);
      assert.doesNotMatch(git(repo, 'worktree', 'list'), /aaaa0001/);
      assert.match(git(repo, 'branch', '--list', 'morvex/aaaa0001'), /morvex\/aaaa0001/, 'the branch stays');
      assert.equal(await driver.count(row('bbbb0002')), 1);

      // The last row removed takes the toast with it.
      await driver.click(`${row('bbbb0002')} .held-remove`);
      await until(async () => (await driver.count('.toast')) === 0, 'the toast gone');
      assert.equal(existsSync(join(work, 'bbbb0002')), false);
    } finally {
      await app.stop();
      box.cleanup();
    }
  },
);
