// Approving a card in the real app: Ctrl+→ moves a Review card to Approved, the merge queue merges its branch into
// main and pushes it to the bare origin, the card moves on to Done, and the "Merge" toast says so; an Approved card
// that conflicts with main stays and says why on its tile.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const RIGHT = '\uE014';

test('Approve merges, pushes and moves the card on, with the Merge toast', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const repo = join(box.dir, 'code', 'shop');
  const origin = join(box.dir, 'code', 'shop.git');
  mkdirSync(repo, { recursive: true });
  git(box.dir, 'init', '-q', '--bare', '-b', 'main', origin);
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  writeFileSync(join(repo, 'README.md'), 'shop\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  git(repo, 'remote', 'add', 'origin', origin);
  git(repo, 'push', '-q', '-u', 'origin', 'main');
  // The user's checkout is elsewhere: the merge happens in the project's merge worktree.
  git(repo, 'checkout', '-q', '--detach');

  const folder = join(box.state, 'projects', 'p1');
  const worktree = join(folder, 'work', 'c1', 'shop');
  mkdirSync(join(folder, 'work', 'c1'), { recursive: true });
  git(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1-login', worktree, 'main');
  writeFileSync(join(worktree, 'login.txt'), 'fixed\n');
  git(worktree, 'add', '.');
  git(worktree, 'commit', '-q', '-m', 'Fix login');
  const tip = git(worktree, 'rev-parse', 'HEAD');

  // A second card, already approved, that no longer merges: main changed the line it changed.
  const stale = join(folder, 'work', 'c2', 'shop');
  mkdirSync(join(folder, 'work', 'c2'), { recursive: true });
  git(repo, 'worktree', 'add', '-q', '-b', 'morvex/c2-readme', stale, 'main');
  writeFileSync(join(stale, 'README.md'), 'the card says\n');
  git(stale, 'commit', '-q', '-am', 'Readme');
  const scratch = join(box.dir, 'code', 'scratch');
  git(box.dir, 'clone', '-q', origin, scratch);
  writeFileSync(join(scratch, 'README.md'), 'main says\n');
  git(scratch, 'commit', '-q', '-am', 'Readme on main');
  git(scratch, 'push', '-q', 'origin', 'main');
  git(repo, 'fetch', '-q', 'origin');
  git(repo, 'branch', '-f', 'main', 'origin/main');

  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  const boardPath = join(folder, 'board.json');
  writeFileSync(
    boardPath,
    JSON.stringify({
      version: 2,
      tasks: [
        {
          id: 'c1',
          title: 'Fix login',
          column: 'review',
          repos: ['shop'],
          branch: 'morvex/c1-login',
          baseByRepo: { shop: 'main' },
          started: true,
          createdAt: '2026-01-01T00:00:00.000Z',
        },
        {
          id: 'c2',
          title: 'Readme',
          column: 'approved',
          repos: ['shop'],
          branch: 'morvex/c2-readme',
          baseByRepo: { shop: 'main' },
          started: true,
          createdAt: '2026-01-01T00:00:00.000Z',
        },
      ],
    }),
  );
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  const card = () => (JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: Record<string, unknown>[] }).tasks.find((c) => c.id === 'c1')!;

  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    const tile = '.card[data-card="c1"]';
    await until(async () => (await driver.count(`.column[data-column=review] ${tile}`)) === 1, 'the card in Review', 30000);
    // The prerequisite notice arrives just after the board and pushes it down: the press waits for the tile to hold
    // still, and the keys for the focus it gives the tile.
    await driver.pointerClick(tile);
    await until(async () => driver.run<boolean>('return document.activeElement?.dataset?.card === "c1"'), 'the focus on the tile');
    await driver.press(CONTROL, RIGHT);

    await until(
      async () => (await driver.text('.toasts').catch(() => '')).includes('Merged “Fix login” into main. Pushed.'),
      'the Merge toast',
      60000,
    );
    const landed = await until(async () => (card().column === 'done' ? card() : undefined), 'the card in Done', 60000);
    assert.deepEqual(landed.mergeStateByRepo, { shop: 'merged' });
    const after = (landed.landedByRepo as Record<string, { after: string }>).shop!.after;
    assert.equal(git(origin, 'rev-parse', 'main'), after);
    // main moved after the card forked: the merge commit's second parent is the card's commit.
    assert.equal(git(origin, 'rev-parse', `${after}^2`), tip);
    assert.equal(landed.pushFailedByRepo, undefined);
    await until(async () => (await driver.count(`.column[data-column=done] ${tile}`)) === 1, 'the tile in Done');
    // The card that conflicts stays in Approved and says why on its tile.
    await until(
      async () =>
        String(
          await driver.send('GET', `/element/${await driver.find('.card[data-card="c2"] .card-problems')}/property/textContent`).catch(() => ''),
        ).includes('Conflicts with main. Rebase onto main to continue.'),
      'the conflict on the tile',
    ).catch(async (e) => {
      const html = await driver.send('POST', '/execute/sync', {
        script: 'return document.querySelector(\'.card[data-card="c2"]\')?.outerHTML ?? "none"',
        args: [],
      });
      const c2 = JSON.parse(readFileSync(boardPath, 'utf8')).tasks.find((c: { id: string }) => c.id === 'c2');
      throw new Error(`${e.message}: ${html} ${JSON.stringify(c2)}`);
    });
  } finally {
    await app.stop();
    box.cleanup();
  }
});
