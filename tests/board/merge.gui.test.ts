// Merge actions and kept scripts in the real app, pressed as a person would: a merge into a branch only on origin
// with the card's loose work committed and a check, a second card's press waiting for the first, and a kept script
// written by the first turn, approved in the popover and run with no agent on the next press; rewritten on disk,
// the panel shows it waiting with the change, and Approve takes the new text.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop } from '../support/desktop';
import { until, type Driver } from '../support/webdriver';
import { git } from '../support/git';
import { page, World, type Card } from '../e2e/world';

const { x, bus } = privateDesktop();

interface Setup {
  actions: Record<string, unknown>[];
  cards: Partial<Card>[];
  more?: Record<string, unknown>;
  turns?: Record<string, object>;
  maxConcurrent?: number;
}

/** A world with the project written: its cards (started ones with a worktree each, trusted by the fake), its actions. */
function world(s: Setup, opts: { gated?: boolean } = {}): World & { folder: string; turns: string } {
  const w = new World({ display: x.display, bus: bus.address }, opts) as World & { folder: string; turns: string };
  w.folder = join(w.box.state, 'projects', 'p1');
  w.turns = join(w.box.dir, 'turns');
  mkdirSync(w.turns, { recursive: true });
  for (const [name, script] of Object.entries(s.turns ?? {})) writeFileSync(join(w.turns, `${name}.json`), JSON.stringify(script));
  w.env.FAKE_TURNS = w.turns;
  w.env.FAKE_CLAUDE_MODE = 'reply';
  const trusted: Record<string, unknown> = {};
  const tasks = s.cards.map((c, i) => {
    const id = c.id ?? `c${i + 1}`;
    trusted[join(w.folder, 'work', id, 'shop')] = { hasTrustDialogAccepted: true };
    if (c.started) {
      const branch = `morvex/${id}-card`;
      mkdirSync(join(w.folder, 'work', id), { recursive: true });
      git(w.repo, 'worktree', 'add', '-q', '-b', branch, join(w.folder, 'work', id, 'shop'), 'main');
      return { id, title: `Card ${id}`, repos: ['shop'], baseByRepo: { shop: 'main' }, branch, ranAt: '2026-01-01T00:00:00.000Z', ...c };
    }
    return { id, title: `Card ${id}`, repos: ['shop'], baseByRepo: { shop: 'main' }, ...c };
  });
  writeFileSync(join(w.box.env.HOME!, '.claude.json'), JSON.stringify({ hasCompletedOnboarding: true, projects: trusted }));
  writeFileSync(join(w.folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: w.repo, defaultBranch: 'main' }], actions: s.actions, ...s.more }));
  writeFileSync(join(w.folder, 'board.json'), JSON.stringify({ version: 2, tasks }));
  writeFileSync(join(w.box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'], maxConcurrent: s.maxConcurrent ?? 3 }));
  return w;
}

const text = (driver: Driver, css: string) => page<string>(driver, 'const e = document.querySelector(arguments[0]); return e ? e.innerText.trim() : "";', css);

async function select(driver: Driver, id: string): Promise<void> {
  await until(async () => (await driver.count(`.card[data-card="${id}"]`)) === 1, `the tile of ${id}`, 30000);
  await driver.click(`.card[data-card="${id}"]`);
  await until(async () => (await page<string>(driver, 'return document.querySelector(".card-pane")?.dataset.card ?? ""')) === id, `${id} selected`);
}

const button = (name: string) => `.card-actions .action-button[data-action="${name}"]`;

/** Dismisses the toasts (replies of earlier runs) that lie over the card pane's head, as a person would. */
async function clearToasts(driver: Driver): Promise<void> {
  while ((await driver.count('.toast-dismiss')) > 0) await driver.click('.toast-dismiss');
}

async function press(driver: Driver, name: string): Promise<void> {
  await until(async () => (await driver.count(button(name))) === 1, `the ${name} button`);
  await clearToasts(driver);
  await driver.click(button(name));
}

/** Waits until the open popover's text passes the test; answers it. */
async function popover(driver: Driver, what: string, ok: (t: string) => boolean, ms = 30000): Promise<string> {
  let last = '';
  try {
    return await until(async () => {
      last = await text(driver, '.run-popover');
      return ok(last) ? last : undefined;
    }, what, ms);
  } catch (e) {
    const notices = await text(driver, '[data-testid=notices]');
    throw new Error(`${(e as Error).message}; the popover says: ${last}; notices: ${notices}`);
  }
}

async function closePopover(driver: Driver): Promise<void> {
  await clearToasts(driver);
  if ((await driver.count('.run-close')) > 0) await driver.click('.run-close');
  await until(async () => (await driver.count('.run-popover, .action-form')) === 0, 'the popover closed');
}


test('a merge action: the loose work committed, release cut from origin and pushed, a second press waiting for the first', { timeout: 300000 }, async () => {
  const w = world({
    actions: [
      { name: 'Release', merge: 'release', check: 'sleep 5 && test -f ok' },
      { name: 'Slow', merge: 'release', check: 'exit 124' },
    ],
    cards: [{ column: 'review', started: true }, { id: 'c2', column: 'review', started: true }],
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
    const rec = (id: string) => (board.tasks.find((c) => c.id === id)!.ranByAction as Record<string, Record<string, { sha?: string; error?: string }>>).Release!.shop!;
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
    await popover(driver, 'timed out', (t) => t.includes('FAILED') && t.includes('exit 124 timed out in shop, so nothing was pushed to release:'), 60000);
    assert.equal(git(w.repo, 'rev-parse', 'refs/heads/release'), origin, 'release went back');
    assert.equal(git(w.origin, 'rev-parse', 'release'), origin, 'origin is unchanged');
    await closePopover(driver);

    // The user's checkout on release with a tracked edit: the paragraph, and no Ask agent.
    git(w.repo, 'checkout', '-q', 'release');
    writeFileSync(join(w.repo, 'README.md'), 'edited\n');
    await press(driver, 'Release');
    const own = await popover(driver, 'in the checkout', (t) => t.includes('FAILED') && t.includes(`This ran in your own checkout at ${w.repo}`), 60000);
    assert.ok(own.includes('Commit or stash them before merging.'), own);
    assert.equal(await driver.count('.run-ask'), 0, 'no Ask agent');
  } finally {
    await w.stop();
  }
});

test('a kept script: the first press keeps it, Approve in the popover, the next press runs it with no agent', { timeout: 300000 }, async () => {
  const w = world({
    actions: [{ name: 'Tidy', kind: 'prompt', prompt: 'Tidy up #turn:keep', keepScript: {} }],
    cards: [{ column: 'review', started: true }],
    turns: { keep: { steps: [], reply: 'Tidied.\n```morvex-script\necho ran >> ran.txt\n```' } },
  });
  try {
    const driver = await w.start();
    await select(driver, 'c1');
    await press(driver, 'Tidy');
    await popover(driver, 'kept, waiting', (t) => t.includes('Kept the script. It waits for approval.') && t.includes('waits for approval') && t.includes('Approve'), 60000);
    assert.equal(readFileSync(join(w.folder, 'actions', 'tidy.sh'), 'utf8'), 'echo ran >> ran.txt\n');
    await driver.click('.kept-approve');
    await until(async () => (await text(driver, '.kept-state')) === 'approved', 'approved in the panel');
    assert.equal(readFileSync(join(w.folder, 'actions', 'tidy.approved.sh'), 'utf8'), 'echo ran >> ran.txt\n');
    const turns = () => (existsSync(join(w.fakeOut, 'claude.jsonl')) ? readFileSync(join(w.fakeOut, 'claude.jsonl'), 'utf8').split('\n').filter((l) => l.includes('"event": "turn"')).length : 0);
    const before = turns();
    await driver.click('.run-again');
    await popover(driver, 'the script ran', (t) => t.includes('Running the kept script.') && t.includes('DONE') && t.includes('script'), 60000);
    assert.equal(readFileSync(join(w.folder, 'work', 'c1', 'shop', 'ran.txt'), 'utf8'), 'ran\n');
    assert.equal(turns(), before, 'no agent ran');

    // Rewritten on disk after approval: the next press is a turn, and the file does not run.
    writeFileSync(join(w.folder, 'actions', 'tidy.sh'), 'exit 3\n');
    await driver.click('.run-again');
    await popover(driver, 'a turn instead', (t) => t.includes('The kept script on disk is not the one that was approved, so this run is a turn.') && t.includes('DONE'), 60000);
    assert.equal(turns(), before + 1);
    assert.equal(readFileSync(join(w.folder, 'work', 'c1', 'shop', 'ran.txt'), 'utf8'), 'ran\n');

    // The panel reads the file on disk: not approved, the change shown against the approved text; Approve takes it.
    await until(async () => (await text(driver, '.kept-state')) === 'waits for approval', 'the rewritten file waits in the panel');
    const shown = await text(driver, '.kept-text');
    assert.ok(shown.includes('- echo ran >> ran.txt') && shown.includes('+ exit 3'), shown);
    await driver.click('.kept-approve');
    await until(async () => (await text(driver, '.kept-state')) === 'approved', 'the rewritten file approved');
    assert.equal(readFileSync(join(w.folder, 'actions', 'tidy.approved.sh'), 'utf8'), 'exit 3\n');
  } finally {
    await w.stop();
  }
});
