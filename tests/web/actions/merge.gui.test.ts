// Merge actions and kept scripts in the real app, pressed as a person would: a merge into a branch only on origin
// with the card's loose work committed and a check, a second card's press waiting for the first, and a kept script
// written by the first turn, approved in the popover and run with no agent on the next press; rewritten on disk,
// the panel shows it waiting with the change, and Approve takes the new text; failing, it gets one fix turn. The
// conflict agent asked on a conflicting merge, a queue merge waiting while a merge action holds the repo, and the
// Rebase press catching a ticket branch up with main by rebase and force-push, or by merge.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, clearToasts, closePopover, popover, press, select, text } from '../../support/actionWorld';
import { until, type Driver } from '../../support/webdriver';
import { commitFile, git } from '../../support/git';
import type { Card } from '../../e2e/world';
import { budget } from '../../support/budget';

const world = actionDesktop();
const CONTROL = '\uE009';
const RIGHT = '\uE014';

test(
  'a merge action: the loose work committed, release cut from origin and pushed, a second press waiting for the first',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [
        { name: 'Release', merge: 'release', check: 'sleep 5 && test -f ok' },
        { name: 'Slow', merge: 'release', check: 'exit 124' },
      ],
      cards: [
        { column: 'review', started: true },
        { id: 'c2', column: 'review', started: true },
      ],
    });
    git(w.repo, 'push', '-q', 'origin', 'main:release');
    git(w.repo, 'fetch', '-q', 'origin');
    writeFileSync(join(w.folder, 'work', 'c1', 'shop', 'ok'), 'yes\n');
    writeFileSync(join(w.folder, 'work', 'c2', 'shop', 'ok'), 'yes\n');
    try {
      const driver = await w.start();
      await select(driver, 'c1');
      await press(driver, 'Release');
      await popover(driver, 'c1 running', (t) => t.includes('merge morvex/c1-card'));
      await closePopover(driver);
      await select(driver, 'c2');
      await press(driver, 'Release');
      await popover(driver, 'c2 waiting', (t) => t.includes('waiting for Release to take release'));
      await popover(driver, 'c2 done', (t) => t.includes('DONE') && t.includes('push release'), 60000);
      const origin = git(w.origin, 'rev-parse', 'release');
      const board = JSON.parse(readFileSync(join(w.folder, 'board.json'), 'utf8')) as { tasks: Card[] };
      const rec = (id: string) =>
        (board.tasks.find((c) => c.id === id)!.ranByAction as Record<string, Record<string, { sha?: string; error?: string }>>).Release!.shop!;
      assert.equal(rec('c2').sha, origin, 'the record has the pushed commit');
      assert.equal(rec('c1').error, undefined);
      const subjects = git(w.origin, 'log', '--format=%s', 'release').split('\n');
      assert.ok(subjects.includes('Card c1 (morvex c1)') && subjects.includes('Card c2 (morvex c2)'), subjects.join('|'));
      const folder = join(w.folder, 'work', '_actions', 'release', 'shop');
      assert.ok(existsSync(folder));
      assert.equal(git(folder, 'rev-parse', '--abbrev-ref', 'HEAD'), 'HEAD', 'the merge folder is left detached');
      await closePopover(driver);

      // A check that times out: release goes back, origin is unchanged.
      writeFileSync(join(w.folder, 'work', 'c2', 'shop', 'more.txt'), 'more\n');
      await press(driver, 'Slow');
      await popover(
        driver,
        'timed out',
        (t) => t.includes('FAILED') && t.includes('exit 124 timed out in shop, so nothing was pushed to release:'),
        60000,
      );
      assert.equal(git(w.repo, 'rev-parse', 'refs/heads/release'), origin, 'release went back');
      assert.equal(git(w.origin, 'rev-parse', 'release'), origin, 'origin is unchanged');
      await closePopover(driver);

      // The user's checkout on release with a tracked edit: the paragraph, and no Ask agent.
      git(w.repo, 'checkout', '-q', 'release');
      writeFileSync(join(w.repo, 'README.md'), 'edited\n');
      await press(driver, 'Release');
      const own = await popover(
        driver,
        'in the checkout',
        (t) => t.includes('FAILED') && t.includes(`This ran in your own checkout at ${w.repo}`),
        60000,
      );
      assert.ok(own.includes('Commit or stash them before merging.'), own);
      assert.equal(await driver.count('.run-ask'), 0, 'no Ask agent');
    } finally {
      await w.stop();
    }
  },
);

test(
  'a kept script: the first press keeps it, Approve in the popover, the next press runs it with no agent',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [{ name: 'Tidy', kind: 'prompt', prompt: 'Tidy up #turn:keep', keepScript: {} }],
      cards: [{ column: 'review', started: true }],
      turns: { keep: { steps: [], reply: 'Tidied.\n```morvex-script\necho ran >> ran.txt\n```' } },
    });
    try {
      const driver = await w.start();
      await select(driver, 'c1');
      await press(driver, 'Tidy');
      await popover(
        driver,
        'kept, waiting',
        (t) => t.includes('Kept the script. It waits for approval.') && t.includes('waits for approval') && t.includes('Approve'),
        60000,
      );
      assert.equal(readFileSync(join(w.folder, 'actions', 'tidy.sh'), 'utf8'), 'echo ran >> ran.txt\n');
      await driver.click('.kept-approve');
      await until(async () => (await text(driver, '.kept-state')) === 'approved', 'approved in the panel');
      assert.equal(readFileSync(join(w.folder, 'actions', 'tidy.approved.sh'), 'utf8'), 'echo ran >> ran.txt\n');
      const turns = () =>
        existsSync(join(w.fakeOut, 'claude.jsonl'))
          ? readFileSync(join(w.fakeOut, 'claude.jsonl'), 'utf8')
              .split('\n')
              .filter((l) => l.includes('"event": "turn"')).length
          : 0;
      const before = turns();
      await driver.click('.run-again');
      await popover(driver, 'the script ran', (t) => t.includes('Running the kept script.') && t.includes('DONE') && t.includes('script'), 60000);
      assert.equal(readFileSync(join(w.folder, 'work', 'c1', 'shop', 'ran.txt'), 'utf8'), 'ran\n');
      assert.equal(turns(), before, 'no agent ran');

      // Rewritten on disk after approval: the next press runs the approved text the app keeps, not the file.
      writeFileSync(join(w.folder, 'actions', 'tidy.sh'), 'exit 3\n');
      await driver.click('.run-again');
      await until(
        async () => readFileSync(join(w.folder, 'work', 'c1', 'shop', 'ran.txt'), 'utf8') === 'ran\nran\n',
        'the approved text run again',
        60000,
      );
      await popover(driver, 'the approved script ran', (t) => t.includes('Running the kept script.') && t.includes('DONE'), 60000);
      assert.equal(turns(), before, 'no agent ran');

      // The panel reads the file on disk: not approved, the change shown against the approved text; Approve takes it.
      await until(async () => (await text(driver, '.kept-state')) === 'waits for approval', 'the rewritten file waits in the panel');
      const shown = await text(driver, '.kept-text');
      assert.ok(shown.includes('- echo ran >> ran.txt') && shown.includes('+ exit 3'), shown);
      await driver.click('.kept-approve');
      await until(async () => (await text(driver, '.kept-state')) === 'approved', 'the rewritten file approved');
      assert.equal(readFileSync(join(w.folder, 'actions', 'tidy.approved.sh'), 'utf8'), 'exit 3\n');

      // The approved script fails: one fix turn, whose reply leaves it as it was, then one more run, no second turn.
      writeFileSync(join(w.turns, 'keep.json'), JSON.stringify({ steps: [], reply: 'Looked into it.' }));
      const beforeFix = turns();
      await driver.click('.run-again');
      const fixed = await popover(
        driver,
        'the fix turn',
        (t) => t.includes('FAILED') && t.includes('The fix turn left the script as it was.'),
        90000,
      );
      assert.ok(fixed.indexOf('The script failed. A fix turn starts.') > fixed.indexOf('Running the kept script.'), fixed);
      assert.equal(turns(), beforeFix + 1, 'one fix turn');
    } finally {
      await w.stop();
    }
  },
);

test(
  'askOnConflict hands the conflict to the agent; a queue merge waits while a merge action holds the repo',
  { timeout: budget(360000) },
  async () => {
    const w = world({
      actions: [
        { name: 'Ship #turn:leave', merge: 'release', askOnConflict: true },
        { name: 'Ship #turn:resolve', merge: 'release', askOnConflict: true },
        { name: 'Hold', merge: 'release', check: 'sleep 15' },
      ],
      more: { assistantAllow: ['Bash'] },
      cards: [
        { column: 'review', started: true },
        { id: 'c2', column: 'review', started: true, targetByRepo: { shop: 'release' } },
      ],
      turns: {
        resolve: { steps: [{ bash: "printf 'both\\n' > README.md && git add README.md && git commit -q --no-edit" }], reply: 'Kept both sides.' },
        leave: { steps: [], reply: 'Not sure.' },
      },
    });
    git(w.repo, 'checkout', '-q', '-b', 'release');
    commitFile(w.repo, 'README.md', 'release side\n', 'change README.md');
    git(w.repo, 'push', '-q', 'origin', 'release');
    git(w.repo, 'checkout', '-q', 'main');
    const c1 = join(w.folder, 'work', 'c1', 'shop');
    commitFile(c1, 'README.md', 'card side\n', 'change README.md');
    const card = (id: string) => w.card((c) => c.id === id)!;
    const record = (id: string, action: string) =>
      (card(id).ranByAction as Record<string, Record<string, { sha?: string; error?: string; reply?: string }>>)[action]?.shop;
    try {
      const driver = await w.start();
      await select(driver, 'c1');
      const before = git(w.origin, 'rev-parse', 'release');
      await press(driver, 'Ship #turn:leave');
      const left = await popover(driver, 'the agent left markers', (t) => t.includes('FAILED'), 90000);
      assert.ok(left.includes('conflict, so the agent is asked'), left);
      assert.ok(
        left.includes('The agent did not finish merging morvex/c1-card into release in shop, so Morvex aborted it.') && left.includes('Not sure.'),
        left,
      );
      assert.equal(git(w.origin, 'rev-parse', 'release'), before, "origin's release stays");
      await closePopover(driver);

      await press(driver, 'Ship #turn:resolve');
      const resolved = await popover(driver, 'the agent resolved it', (t) => t.includes('DONE'), 90000);
      assert.ok(resolved.includes('the agent committed the merge') && resolved.includes('push release'), resolved);
      assert.equal(git(w.origin, 'show', 'release:README.md'), 'both');
      const shipped = record('c1', 'Ship #turn:resolve')!;
      assert.equal(shipped.reply, 'Kept both sides.');
      assert.equal(shipped.sha, git(w.origin, 'rev-parse', 'release'), 'the record has the pushed commit');
      await closePopover(driver);

      // Hold keeps release checked out in its merge folder through its check; c2, approved meanwhile, is not blocked
      // by that folder and lands once Hold has pushed.
      commitFile(c1, 'hold.txt', 'hold\n', 'change hold.txt');
      commitFile(join(w.folder, 'work', 'c2', 'shop'), 'c2.txt', 'c2\n', 'change c2.txt');
      await press(driver, 'Hold');
      await popover(driver, 'Hold in its check', (t) => t.includes('RUNNING') && t.includes('sleep 15'), 60000);
      await closePopover(driver);
      await select(driver, 'c2');
      await driver.press(CONTROL, RIGHT);
      await until(async () => card('c2').column === 'approved', 'c2 approved', 30000);
      assert.deepEqual(Object.keys(record('c1', 'Hold') ?? {}), ['startedAt'], 'Hold is still running');
      await until(async () => card('c2').column === 'done', 'c2 merged after Hold', 90000);
      const held = record('c1', 'Hold')!;
      assert.equal(held.error, undefined, JSON.stringify(held));
      const landed = (card('c2').landedByRepo as Record<string, { before: string; after: string }>).shop!;
      assert.equal(landed.before, held.sha, 'the queue merged onto what Hold pushed');
      assert.equal(git(w.origin, 'rev-parse', 'release'), landed.after);
      assert.equal(card('c2').mergeBlocked, undefined);
    } finally {
      await w.stop();
    }
  },
);

test(
  'Rebase on a card whose ticket branch is behind main: rebased and force-pushed, then merged when it holds a merge commit',
  { timeout: budget(300000) },
  async () => {
    const w = world({ actions: [], cards: [{ column: 'review', started: true }] });
    const tree = join(w.folder, 'work', 'c1', 'shop');
    // The card landed one commit on feature/T; main then moved on by three.
    const m0 = git(w.repo, 'rev-parse', 'main');
    const f1 = commitFile(tree, 'f.txt');
    git(w.repo, 'branch', 'feature/T', f1);
    git(w.repo, 'push', '-q', 'origin', 'feature/T');
    for (const i of [1, 2, 3]) commitFile(w.repo, `m${i}.txt`);
    git(w.repo, 'push', '-q', 'origin', 'main');
    const boardPath = join(w.folder, 'board.json');
    const board = JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: Card[] };
    Object.assign(board.tasks[0]!, {
      targetByRepo: { shop: 'feature/T' },
      baseByRepo: { shop: 'feature/T' },
      landedByRepo: { shop: { before: m0, after: f1 } },
    });
    writeFileSync(boardPath, JSON.stringify(board));
    const card = () => w.card((c) => c.id === 'c1')!;
    const toasts = (driver: Driver) => text(driver, '.toasts');
    try {
      const driver = await w.start();
      await select(driver, 'c1');
      await until(async () => (await driver.count('.recovery.rebase:not([disabled])')) > 0, 'the Rebase press', 60000);
      await driver.click('.recovery.rebase');
      await until(
        async () => (await toasts(driver)).includes('Rebased feature/T onto main and force-pushed it: 3 commits.'),
        'the rebase reply',
        90000,
      );
      const moved = git(w.origin, 'rev-parse', 'feature/T');
      assert.equal(git(w.origin, 'rev-parse', 'feature/T^'), git(w.origin, 'rev-parse', 'main'), 'origin moved onto main');
      assert.equal(git(w.repo, 'rev-parse', 'refs/heads/morvex/c1-card'), moved, "the card's branch moved onto the rebased commits");
      await until(
        async () => JSON.stringify(card().landedByRepo) === JSON.stringify({ shop: { before: git(w.repo, 'rev-parse', 'main'), after: moved } }),
        'the new landing stored',
      );
      await clearToasts(driver);

      // A merge commit on feature/T: merged instead, and the reply says so.
      git(w.repo, 'fetch', '-q', 'origin');
      git(w.repo, 'checkout', '-q', '-b', 'side', 'refs/remotes/origin/feature/T');
      commitFile(w.repo, 's.txt');
      git(w.repo, 'checkout', '-q', '-B', 'feature/T', 'refs/remotes/origin/feature/T');
      git(w.repo, 'merge', '-q', '--no-ff', '--no-edit', 'side');
      git(w.repo, 'push', '-q', 'origin', 'feature/T');
      git(w.repo, 'checkout', '-q', 'main');
      for (const i of [4, 5, 6]) commitFile(w.repo, `m${i}.txt`);
      git(w.repo, 'push', '-q', 'origin', 'main');
      await until(async () => (await driver.count('.recovery.rebase:not([disabled])')) > 0, 'the Rebase press again', 60000);
      await driver.click('.recovery.rebase');
      await until(async () => (await toasts(driver)).includes('Merged main into feature/T and pushed it: 3 commits.'), 'the merge reply', 90000);
      assert.equal(git(w.origin, 'rev-parse', 'feature/T^2'), git(w.origin, 'rev-parse', 'main'), 'main merged into feature/T and pushed');
    } finally {
      await w.stop();
    }
  },
);
