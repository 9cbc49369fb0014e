// The card pane in the real app: a Review card opens on its Files tab, whose diff carries highlighted tokens in the
// theme's colours and lists untracked files under their names; full size hides the board until Escape; the Terminal
// tab of a stopped card offers Resume; Approve in the head lands the card. Around the pane: the mode bar, the board's
// divider, the dock and its two open flags, and the recovery strip in the pane's head.
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { git } from '../../support/git';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const ESCAPE = '\uE00C';

/**
 * A project whose card c1 sits in Review with a committed change to app.ts and an untracked "a b.txt"; the repo
 * pushes to a bare origin. Answers the worktree and the origin.
 */
function withReviewCard(box: Sandbox): { tree: string; origin: string } {
  const repo = join(box.dir, 'code', 'shop');
  const origin = join(box.dir, 'code', 'shop.git');
  mkdirSync(repo, { recursive: true });
  git(box.dir, 'init', '-q', '--bare', '-b', 'main', origin);
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 't');
  writeFileSync(join(repo, 'app.ts'), 'export const greeting = "hi";\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  git(repo, 'remote', 'add', 'origin', origin);
  git(repo, 'push', '-q', '-u', 'origin', 'main');
  git(repo, 'checkout', '-q', '--detach');
  const folder = join(box.state, 'projects', 'p1');
  const tree = join(folder, 'work', 'c1', 'shop');
  mkdirSync(join(folder, 'work', 'c1'), { recursive: true });
  git(repo, 'worktree', 'add', '-q', '-b', 'morvex/c1-greet', tree, 'main');
  writeFileSync(
    join(tree, 'app.ts'),
    'export const greeting = "hi";\nexport function greet(name: string): string {\n  return `${greeting}, ${name}`;\n}\n',
  );
  git(tree, 'commit', '-q', '-am', 'greet');
  writeFileSync(join(tree, 'a b.txt'), 'notes\n');
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }] }));
  const card = {
    id: 'c1',
    title: 'Greet people',
    column: 'review',
    repos: ['shop'],
    branch: 'morvex/c1-greet',
    baseByRepo: { shop: 'main' },
    started: true,
    createdAt: '2026-01-01T00:00:00.000Z',
    reviewSince: '2026-01-02T00:00:00.000Z',
    handoffs: [{ at: '2026-01-02T00:00:00.000Z', summary: 'Added greet().', howToTest: 'Call greet("Ann").' }],
  };
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [card] }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return { tree, origin };
}

const script = (driver: Driver, body: string, ...args: unknown[]) => driver.send('POST', '/execute/sync', { script: body, args });

test('a Review card shows its diff with highlighted tokens; full size, the Terminal tab and Approve', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const { tree, origin } = withReviewCard(box);
  const boardPath = join(box.state, 'projects', 'p1', 'board.json');
  const saved = () => (JSON.parse(readFileSync(boardPath, 'utf8')) as { tasks: Record<string, unknown>[] }).tasks[0]!;
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .card[data-card=c1]')) === 1, 'the card on the board', 30000);
    await driver.click('.board .card[data-card=c1]');
    await until(async () => (await driver.count('.review-pane[data-card=c1]')) === 1, 'the card pane');
    assert.equal(await driver.text('.review-pane .pane-title'), 'Greet people');
    assert.equal(await driver.text('.review-pane .pane-sub'), 'morvex/c1-greet ← main');
    assert.equal(await driver.text('.pane-tabs [aria-selected=true]'), 'Files');
    assert.match(
      await driver.text('.files-tab .handoff'),
      /From the agent[^]*What changed\s*Added greet\(\)\.\s*How to test\s*Call greet\("Ann"\)\./,
    );

    const file = '.file-diff[data-file="app.ts"]';
    await until(async () => (await driver.count(`${file} .token.keyword`)) > 0, 'highlighted tokens in the diff', 20000).catch(async (e) => {
      throw new Error(`${e.message}: ${await script(driver, 'return document.querySelector(".review-pane")?.innerText ?? ""')}`);
    });
    // The keyword colour is the theme's, and the inserted lines are the ones the card wrote.
    const colours = (await script(
      driver,
      'const k = document.querySelector(arguments[0] + " .token.keyword"); const want = getComputedStyle(document.documentElement).getPropertyValue("--tok-keyword").trim(); const probe = document.createElement("span"); probe.style.color = want; document.body.append(probe); const c = [getComputedStyle(k).color, getComputedStyle(probe).color]; probe.remove(); return c;',
      file,
    )) as string[];
    assert.equal(colours[0], colours[1]);
    const inserted = (await script(
      driver,
      'return [...document.querySelectorAll(arguments[0] + " .diff-code-insert")].map((n) => n.textContent)',
      file,
    )) as string[];
    assert.deepEqual(inserted, ['export function greet(name: string): string {', '  return `${greeting}, ${name}`;', '}']);
    await until(async () => (await driver.count('.diff-file[data-take="a b.txt"]')) === 1, 'the untracked file under its name');
    assert.equal(await driver.text('.diff-file[data-take="app.ts"] .diff-file-meta'), '. · +3 −0');
    assert.equal(await driver.text('.diff-file[data-take="a b.txt"] .diff-file-meta'), '. · +1 −0');

    // Full size hides the board; Escape with the focus in the message box stays, elsewhere it leaves.
    assert.equal(await driver.count('.board'), 1);
    await driver.click('.pane-full');
    await until(async () => (await driver.count('.board')) === 0, 'the board hidden');
    assert.equal(await driver.text('.pane-full'), 'Back to board');
    await script(driver, 'document.querySelector(".composer-box").focus()');
    await driver.press(ESCAPE);
    await quiet(300);
    assert.equal(await driver.count('.board'), 0);
    await script(driver, 'document.activeElement.blur()');
    await driver.press(ESCAPE);
    await until(async () => (await driver.count('.board')) === 1, 'the board back after Escape');

    // The Terminal tab of a started card without a session offers Resume, with the composer under it.
    await driver.click('.pane-tabs button:nth-child(3)');
    await until(async () => (await driver.count('.terminal-placeholder')) === 1, 'the placeholder');
    assert.match(await driver.text('.terminal-placeholder'), /This session stopped\. Resume it to continue the conversation\.\s*Resume session/);
    assert.equal(await driver.count('.composer-box'), 1);

    // Approve in the head: the merge reaches the origin and the card moves on to Done.
    rmSync(join(tree, 'a b.txt'));
    assert.equal(await driver.text('.column-press.approve'), 'Approve');
    await driver.click('.column-press.approve');
    await until(
      async () => (await driver.text('.toasts').catch(() => '')).includes('Merged “Greet people” into main. Pushed.'),
      'the Merge toast',
      60000,
    );
    const landed = await until(async () => (saved().column === 'done' ? saved() : undefined), 'the card in Done', 60000);
    assert.deepEqual(landed.mergeStateByRepo, { shop: 'merged' });
    assert.equal(git(origin, 'rev-parse', 'main'), (landed.landedByRepo as Record<string, { after: string }>).shop!.after);
  } finally {
    await app.stop();
  }
});

/** Moves the mouse onto an element's middle, presses, moves `dx` in steps and releases. */
async function dragBy(driver: Driver, css: string, dx: number): Promise<void> {
  const [x0, y0] = (await script(
    driver,
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
    css,
  )) as number[];
  const steps = Array.from({ length: 6 }, (_, i) => ({ type: 'pointerMove', duration: 30, x: x0! + Math.round((dx * (i + 1)) / 6), y: y0! }));
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, x: x0, y: y0 }, { type: 'pointerDown', button: 0 }, ...steps, { type: 'pointerUp', button: 0 }],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

test('the mode bar, the divider, the dock while full size, and the recovery strip', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  withReviewCard(box);
  const boardPath = join(box.state, 'projects', 'p1', 'board.json');
  const onDisk = () => JSON.parse(readFileSync(boardPath, 'utf8')) as Record<string, unknown> & { tasks: Record<string, unknown>[] };
  // A landed card whose push was refused, and a selection left in the file by an earlier run.
  const shipped = {
    id: 'c2',
    title: 'Ship it',
    column: 'done',
    repos: ['shop'],
    branch: 'morvex/c2-ship',
    baseByRepo: { shop: 'main' },
    targetByRepo: { shop: 'main' },
    createdAt: '2026-01-01T00:00:00.000Z',
    pushFailedByRepo: { shop: 'rejected by the remote' },
  };
  const checked = { id: 'c3', title: 'Check it', column: 'qa', repos: ['shop'], createdAt: '2026-01-01T00:00:00.000Z' };
  writeFileSync(boardPath, JSON.stringify({ ...onDisk(), tasks: [...onDisk().tasks, shipped, checked], selected: 'c1' }));
  const projectPath = join(box.state, 'projects', 'p1', 'project.json');
  writeFileSync(
    projectPath,
    JSON.stringify({ ...JSON.parse(readFileSync(projectPath, 'utf8')), columns: [{ id: 'qa', name: 'QA', after: 'approved' }] }),
  );
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .card[data-card=c2]')) === 1, 'the board', 30000);
    // Nothing is selected after a start, and the file stops naming a card. The pane comes with the engine, just after
    // the board.
    await until(async () => (await driver.count('.review-pane .pane-title')) === 1, 'the empty pane');
    assert.equal(await driver.text('.review-pane .pane-title'), 'No task selected');
    assert.equal(await driver.text('.review-pane .pane-sub'), 'Pick a card to see its session');
    await until(async () => !('selected' in onDisk()), 'the stale selection gone from board.json');

    // Modes: Files is stored and stands in for the board; Board comes back.
    assert.deepEqual(
      await script(
        driver,
        'return [...document.querySelectorAll(".mode-bar button")].map((b) => [b.getAttribute("aria-label"), b.getAttribute("aria-pressed")])',
      ),
      [
        ['Board', 'true'],
        ['Files', 'false'],
        ['Library', 'false'],
        ['Dashboard', 'false'],
        ['Project configuration', null],
      ],
    );
    await driver.click('.mode-bar [data-mode=files]');
    await until(async () => onDisk().mode === 'files', 'mode "files" stored');
    assert.equal(await driver.count('.board'), 0);
    await until(async () => (await driver.count('.mode-area .files-mode')) === 1, 'Files mode shown');
    await driver.click('.mode-bar [data-mode=board]');
    await until(async () => onDisk().mode === 'board' && (await driver.count('.board')) === 1, 'back on the board');

    // The divider: a drag stores the board's width; a double-click gives it back.
    const before = (await script(driver, 'return document.querySelector(".board-pane").getBoundingClientRect().width')) as number;
    await dragBy(driver, '.rail-divider', -120);
    await until(async () => typeof onDisk().boardWidth === 'number', 'boardWidth stored');
    const stored = onDisk().boardWidth as number;
    assert.ok(Math.abs(stored - (before - 120)) <= 4, `${stored} after a drag from ${before}`);
    assert.equal(Math.round((await script(driver, 'return document.querySelector(".board-pane").getBoundingClientRect().width')) as number), stored);
    const [dx, dy] = (await script(
      driver,
      'const r = document.querySelector(".rail-divider").getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
    )) as number[];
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
          actions: [{ type: 'pointerMove', duration: 0, x: dx, y: dy }, ...click, ...click],
        },
      ],
    });
    await driver.send('DELETE', '/actions');
    await until(async () => !('boardWidth' in onDisk()), 'boardWidth cleared by a double-click');

    // Full size keeps its own dock flag: opening the dock there leaves dockOpen alone.
    await driver.click('.board .card[data-card=c1]');
    await until(async () => (await driver.count('.review-pane[data-card=c1]')) === 1, 'the card pane');
    await driver.click('.pane-full');
    await until(async () => (await driver.count('.board')) === 0, 'full size');
    await driver.click('.assistant-dock-toggle');
    await until(async () => (await driver.count('.assistant-dock.open')) === 1, 'the dock open');
    assert.equal(await driver.count('.assistant-dock-body .assistant-chat'), 1, "the dock shows the assistant's chat");
    // Another mode keeps the flag; Board shows the pane full size again, and a second Board leaves full size.
    await driver.click('.mode-bar [data-mode=library]');
    await until(async () => onDisk().mode === 'library', 'mode "library" stored');
    await driver.click('.mode-bar [data-mode=board]');
    await until(async () => (await driver.count('.review-pane.full')) === 1, 'full size again');
    assert.equal(await driver.count('.assistant-dock.open'), 1);
    await driver.click('.mode-bar [data-mode=board]');
    await until(async () => (await driver.count('.board')) === 1, 'full size left');
    // The mode's write can land a moment after the board shows.
    await until(async () => onDisk().mode === 'board', 'mode "board" stored');
    assert.ok(!('dockOpen' in onDisk()), 'dockOpen untouched');
    assert.equal(await driver.count('.assistant-dock.open'), 0, 'the dock as dockOpen says: closed');
    await driver.click('.assistant-dock-toggle');
    await until(async () => onDisk().dockOpen === true, 'dockOpen stored outside full size');
    await driver.click('.assistant-dock-toggle');
    await until(async () => onDisk().dockOpen === false && (await driver.count('.assistant-dock.open')) === 0, 'the dock closed again');

    // The recovery strip sits in the head; the card menu no longer carries it.
    await script(driver, 'document.querySelector(".board .card[data-card=c2]").scrollIntoView()');
    await driver.click('.board .card[data-card=c2]');
    await until(async () => (await driver.count('.review-pane[data-card=c2] .recovery-strip .push')) === 1, 'Push in the head');
    assert.equal(await driver.text('.review-pane .recovery-strip .push'), 'Push');
    await driver.click('.card-menu-button');
    assert.doesNotMatch(await driver.text('.card-menu-list'), /Push|Branch and check out/);
    await driver.click('.card-menu-button');
    await driver.click('.review-pane .recovery-strip .push');
    await until(async () => (await driver.text('.toasts').catch(() => '')).includes('Pushed.'), 'the Push toast', 60000);
    await until(async () => !('pushFailedByRepo' in onDisk().tasks.find((c) => c.id === 'c2')!), 'the refusal cleared');
    await until(async () => (await driver.count('.recovery-strip')) === 0, 'the strip gone');

    // A card in a project column moves on from the head.
    await script(driver, 'document.querySelector(".board .card[data-card=c3]").scrollIntoView()');
    await driver.click('.board .card[data-card=c3]');
    await until(async () => (await driver.count('.review-pane[data-card=c3] .move-next')) === 1, 'Move to in the head');
    assert.equal(await driver.text('.move-next'), 'Move to Done');
    await driver.click('.move-next');
    await until(async () => onDisk().tasks.find((c) => c.id === 'c3')!.column === 'done', 'c3 in Done');
  } finally {
    await app.stop();
  }
});
