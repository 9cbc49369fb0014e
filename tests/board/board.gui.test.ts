// The board in the real app, used as a person would: Ctrl+N files a card through the new-task sheet, the Task tab
// saves a typed title once after the typing stops, Ctrl+→ moves the card, a keyboard move into Ready first asks,
// and pointer drags reorder within a column and move to another.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { buildDir, privateDesktop, sandbox, type Sandbox } from '../support/desktop';
import { driveApp, until, type Driver } from '../support/webdriver';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const RIGHT = '\uE014';

interface Card {
  id: string;
  title: string;
  column: string;
  [key: string]: unknown;
}

function git(dir: string, ...args: string[]): void {
  const r = spawnSync('git', ['-C', dir, ...args], { encoding: 'utf8', env: { ...process.env, GIT_AUTHOR_NAME: 't', GIT_AUTHOR_EMAIL: 't@t', GIT_COMMITTER_NAME: 't', GIT_COMMITTER_EMAIL: 't@t' } });
  assert.equal(r.status, 0, r.stderr);
}

function withProject(box: Sandbox): string {
  const repo = join(box.dir, 'code', 'shop');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'commit', '-q', '--allow-empty', '-m', 'first');
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(folder, { recursive: true });
  writeFileSync(
    join(folder, 'project.json'),
    JSON.stringify({ name: 'shop', repos: [{ name: 'shop', path: repo, defaultBranch: 'main' }], columns: [{ id: 'spec', name: 'Spec', after: 'backlog' }] }),
  );
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return join(folder, 'board.json');
}

async function keys(driver: Driver, ...pressed: string[]): Promise<void> {
  const down = pressed.map((value) => ({ type: 'keyDown', value }));
  const up = [...pressed].reverse().map((value) => ({ type: 'keyUp', value }));
  await driver.send('POST', '/actions', { actions: [{ type: 'key', id: 'kb', actions: [...down, ...up] }] });
}

/** Presses on one element and releases over a point of another, moving in steps like a hand would. */
async function dragTo(driver: Driver, from: string, to: string, yFraction: number): Promise<void> {
  const rect = (css: string) =>
    driver.send('POST', '/execute/sync', { script: 'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top, r.width, r.height];', args: [css] }) as Promise<number[]>;
  const [fx, fy, fw, fh] = await rect(from);
  const [tx, ty, tw, th] = await rect(to);
  const start = { x: Math.round(fx! + fw! / 2), y: Math.round(fy! + fh! / 2) };
  const end = { x: Math.round(tx! + tw! / 2), y: Math.round(ty! + th! * yFraction) };
  const steps = Array.from({ length: 8 }, (_, i) => ({
    type: 'pointerMove',
    duration: 30,
    x: Math.round(start.x + ((end.x - start.x) * (i + 1)) / 8),
    y: Math.round(start.y + ((end.y - start.y) * (i + 1)) / 8),
  }));
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, ...start }, { type: 'pointerDown', button: 0 }, ...steps, { type: 'pause', duration: 100 }, { type: 'pointerUp', button: 0 }],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

async function fileCard(driver: Driver, prompt: string): Promise<void> {
  await keys(driver, CONTROL, 'n');
  await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet');
  await driver.type('.sheet .form-body', prompt);
  await driver.click('.sheet-foot button:not(.primary)');
  await until(async () => (await driver.count('.sheet')) === 0, 'the sheet closing');
}

test('filing, the Task tab, keyboard moves and drags on a real repo', { timeout: 240000 }, async () => {
  const box = sandbox();
  const boardPath = withProject(box);
  const board = () => JSON.parse(readFileSync(boardPath, 'utf8')) as { selected?: string; tasks: Card[] };
  const card = (title: string) => board().tasks.find((c) => c.title === title);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .column[data-column=spec]')) === 1, 'the board with Spec', 30000);
    const label = await driver.send('GET', `/element/${await driver.find('.column[data-column=spec] .column-name')}/property/textContent`);
    assert.equal(label, 'Spec');

    // Ctrl+N, a prompt, "Add to backlog".
    await keys(driver, CONTROL, 'n');
    await until(async () => (await driver.count('.sheet')) === 1, 'the new-task sheet');
    assert.match(await driver.text('.sheet-head'), /New task\s*shop · main/);
    await driver.type('.sheet .form-body', '## Fix login\uE007The form forgets the user.');
    await driver.click('.sheet-foot button:not(.primary)');
    const filed = await until(async () => card('Fix login'), 'the card on disk').catch(async (e) => {
      const page = await driver.send('POST', '/execute/sync', { script: 'return [...document.querySelectorAll(".notice-text")].map((n) => n.textContent).join(" | ") + (document.querySelector(".board-slot")?.innerHTML.slice(0, 1500) ?? "")', args: [] });
      throw new Error(`${e.message}: ${page}`);
    });
    assert.equal(filed.column, 'backlog');
    assert.deepEqual(filed.baseByRepo, { shop: 'main' });
    assert.equal(typeof filed.createdAt, 'string');
    assert.equal(filed.lastActor, 'you');
    assert.equal(filed.lastActedAt, filed.createdAt);
    assert.deepEqual(filed.moves, [{ column: 'backlog', at: filed.createdAt, by: 'you' }]);
    assert.equal(board().selected, filed.id);
    const tile = `.card[data-card="${filed.id}"]`;
    await until(async () => (await driver.count(`.column[data-column=backlog] ${tile}`)) === 1, 'the tile');
    assert.equal(await driver.text(`${tile} .card-title`), 'Fix login');

    // A title typed in the Task tab lands once, after the typing stops.
    await until(async () => (await driver.count('.card-pane .form-title')) === 1, 'the Task tab');
    const seen = new Set<string>();
    const watch = setInterval(() => {
      const t = card('Fix login') ?? board().tasks.find((c) => c.id === filed.id);
      if (t) seen.add(t.title);
    }, 20);
    // Typed in two bursts 100 ms apart, by the page's own clock: WebDriver's keys can come further apart on a loaded
    // machine than the pause after which the form saves, while the page's timers keep their order however late.
    await driver.send('POST', '/execute/async', {
      script: `const [css, done] = arguments;
        const el = document.querySelector(css);
        el.focus();
        el.setSelectionRange(el.value.length, el.value.length);
        document.execCommand('insertText', false, ' n');
        setTimeout(() => {
          document.execCommand('insertText', false, 'ow');
          done();
        }, 100);`,
      args: ['.card-pane .form-title'],
    });
    await until(async () => card('Fix login now'), 'the typed title on disk');
    await new Promise((r) => setTimeout(r, 800));
    clearInterval(watch);
    assert.deepEqual([...seen], ['Fix login', 'Fix login now']);

    // Ctrl+→ on the focused tile moves it to Spec.
    await driver.click(tile);
    await keys(driver, CONTROL, RIGHT);
    const moved = await until(async () => (card('Fix login now')?.column === 'spec' ? card('Fix login now') : undefined), 'the move to Spec');
    assert.deepEqual((moved.moves as { column: string; by: string }[]).map((m) => [m.column, m.by]), [
      ['backlog', 'you'],
      ['spec', 'you'],
    ]);
    await until(async () => (await driver.count(`.column[data-column=spec] ${tile}`)) === 1, 'the tile in Spec');

    // Into Ready the keyboard first asks.
    await driver.click(tile);
    await keys(driver, CONTROL, RIGHT);
    await until(async () => (await driver.text('.toasts')).includes('Press again to start an agent on “Fix login now”.'), 'the start question');
    await new Promise((r) => setTimeout(r, 500));
    assert.equal(card('Fix login now')!.column, 'spec');
    await driver.click('.toast .toast-dismiss');
    await until(async () => (await driver.count('.toast')) === 0, 'the question dismissed');

    // A drag onto the lower half of Backlog's last card puts the dragged card at the end.
    await fileCard(driver, 'Alpha');
    await fileCard(driver, 'Beta');
    const alpha = await until(async () => card('Alpha'), 'Alpha');
    const beta = await until(async () => card('Beta'), 'Beta');
    const backlogOrder = () => board().tasks.filter((c) => c.column === 'backlog').map((c) => c.title);
    assert.deepEqual(backlogOrder(), ['Alpha', 'Beta']);
    await until(async () => (await driver.count(`.card[data-card="${beta.id}"]`)) === 1, 'the Beta tile');
    await dragTo(driver, `.card[data-card="${alpha.id}"]`, `.card[data-card="${beta.id}"]`, 0.8);
    await until(async () => backlogOrder().join() === 'Beta,Alpha', 'Alpha at the end');
    assert.equal(card('Alpha')!.lastActor, 'you');

    // A drag into another column moves the card there.
    await dragTo(driver, `.card[data-card="${beta.id}"]`, '.column[data-column=spec]', 0.9);
    await until(async () => card('Beta')?.column === 'spec', 'Beta in Spec');
    assert.deepEqual(board().tasks.filter((c) => c.column === 'spec').map((c) => c.title), ['Fix login now', 'Beta']);

    // Delete from the card menu takes a second press that says what goes.
    await driver.click(`.card[data-card="${alpha.id}"]`);
    await until(async () => (await driver.count(`.card-pane .task-editor[data-card="${alpha.id}"]`)) === 1, "Alpha's Task tab");
    await driver.click('.card-menu-button');
    await driver.click('.card-menu-list .danger');
    assert.equal(await driver.text('.danger-note'), 'Removes the card. It never ran, so there is nothing else.');
    await driver.click('.danger-confirm .danger');
    await until(async () => !card('Alpha'), 'Alpha deleted');
    await until(async () => (await driver.count(`.card[data-card="${alpha.id}"]`)) === 0, 'its tile gone');
    assert.equal(board().selected, undefined);
  } finally {
    await app.stop();
    box.cleanup();
  }
});

test('search list, a group move, the "after" badge and "Drop branch and delete" on a real repo', { timeout: 240000 }, async () => {
  const box = sandbox();
  const boardPath = withProject(box);
  const repo = join(box.dir, 'code', 'shop');
  // A branch with a commit main lacks, on a card the board believes merged: git will not delete it plainly.
  git(repo, 'branch', 'morvex/c9-landed');
  git(repo, 'worktree', 'add', '-q', join(box.dir, 'side'), 'morvex/c9-landed');
  git(join(box.dir, 'side'), 'commit', '-q', '--allow-empty', '-m', 'extra work');
  git(repo, 'worktree', 'remove', join(box.dir, 'side'));
  const sha = spawnSync('git', ['-C', repo, 'log', '-1', '--format=%h', 'morvex/c9-landed'], { encoding: 'utf8' }).stdout.trim();
  const shop = { repos: ['shop'], baseByRepo: { shop: 'main' } };
  writeFileSync(
    boardPath,
    JSON.stringify({
      version: 2,
      tasks: [
        { id: 'a1', title: 'Login form', column: 'backlog', ...shop },
        { id: 'a2', title: 'Logout', column: 'backlog', ...shop },
        { id: 'a3', title: 'Payments', body: 'First line\nrenew the login token', column: 'backlog', ...shop },
        { id: 'r1', title: 'Receipts', column: 'ready', startsAfter: ['a3'], ...shop },
        { id: 'c9', title: 'Landed', column: 'review', branch: 'morvex/c9-landed', ranAt: '2026-01-01T00:00:00.000Z', mergeStateByRepo: { shop: 'merged' }, ...shop },
        { id: 's1', title: 'Running', column: 'development', started: true, branch: 'morvex/s1-x', ...shop },
      ],
    }),
  );
  // A card whose agent runs in its session from before the window started, with its worktree folder.
  const worktree = join(box.state, 'projects', 'p1', 'work', 's1', 'shop');
  mkdirSync(worktree, { recursive: true });
  const tmux = (...args: string[]) => spawnSync(join(buildDir, 'morvex-tmux'), ['-u', '-L', 'morvex', '-f', '/dev/null', ...args], { env: box.env, encoding: 'utf8' });
  assert.equal(tmux('new-session', '-d', '-s', 'morvex-s1', 'sleep 600').status, 0);
  const board = () => JSON.parse(readFileSync(boardPath, 'utf8')) as { selected?: string; tasks: Card[] };
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  const js = <T>(script: string) => app.driver.send('POST', '/execute/sync', { script, args: [] }) as Promise<T>;
  const middleOf = async (css: string) => {
    const [l, t, w, h] = await js<number[]>(`const r = document.querySelector('${css}').getBoundingClientRect(); return [r.left, r.top, r.width, r.height];`);
    return { x: Math.round(l! + w! / 2), y: Math.round(t! + h! / 2) };
  };
  const tiles = (column: string) => js<string[]>(`return [...document.querySelectorAll('.board-columns .column[data-column=${column}] .card')].map((c) => c.dataset.card)`);
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.board .card[data-card=a1]')) === 1, 'the board', 30000);

    // The Ready card that waits for an unfinished one says after whom, and has no place in the start queue.
    assert.equal(await driver.text('.card[data-card=r1] .card-badge'), 'after Payments');
    assert.equal(await driver.count('.card[data-card=r1] .card-place'), 0);

    // Ctrl+F, typing: a list of matches, the board not yet filtered.
    await keys(driver, CONTROL, 'f');
    assert.equal(await js<string>('return document.activeElement.className'), 'board-search');
    await driver.type('.board-search', 'login');
    await until(async () => (await driver.count('.search-list')) === 1, 'the result list');
    assert.match(await driver.text('.search-apply'), /^Filter the board to 2 cards/);
    assert.equal(await driver.text('.search-card[data-card=a3] .search-snippet mark'), 'login');
    assert.deepEqual(await tiles('backlog'), ['a1', 'a2', 'a3']);
    // Down lights the first card; Enter opens it.
    await keys(driver, '\uE015');
    await keys(driver, '\uE007');
    await until(async () => board().selected === 'a1', 'the card opened');
    assert.equal(await driver.count('.search-list'), 0);
    // Back in the box, Down opens the list again; Ctrl+Enter filters the board; Escape clears it.
    await driver.click('.board-search');
    await keys(driver, '\uE015');
    await until(async () => (await driver.count('.search-list')) === 1, 'the list again');
    await keys(driver, CONTROL, '\uE007');
    await until(async () => (await tiles('backlog')).join() === 'a1,a3', 'the board filtered');
    assert.equal(await driver.text('.search-count'), '2');
    await keys(driver, '\uE00C');
    await until(async () => (await tiles('backlog')).join() === 'a1,a2,a3', 'the filter cleared');

    // Click one card, Ctrl-click another: Ctrl+→ moves both to Spec, in board order.
    await driver.click('.card[data-card=a2]');
    await driver.send('POST', '/actions', {
      actions: [
        { type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: CONTROL }] },
        {
          type: 'pointer',
          id: 'mouse',
          parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', duration: 0, ...(await middleOf('.card[data-card=a1]')) }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }],
        },
      ],
    });
    await driver.send('DELETE', '/actions');
    await until(async () => (await driver.count('.card[data-card=a1].rest')) === 1, 'a1 in the selection');
    assert.equal(board().selected, 'a2');
    await keys(driver, CONTROL, RIGHT);
    await until(async () => board().tasks.filter((c) => c.column === 'spec').map((c) => c.id).join() === 'a1,a2', 'both in Spec');
    for (const id of ['a1', 'a2']) assert.deepEqual((board().tasks.find((c) => c.id === id)!.moves as { column: string; by: string }[]).map((m) => [m.column, m.by]), [['spec', 'you']]);

    // Deleting the landed card stops at its unmerged branch; the notice lists what dropping it loses, then drops it.
    await driver.click('.card[data-card=c9]');
    await until(async () => (await driver.count('.card-pane[data-card=c9]')) === 1, "Landed's pane");
    await driver.click('.card-menu-button');
    await driver.click('.card-menu-list .danger:last-child');
    await driver.click('.danger-confirm .danger');
    await until(async () => (await driver.count('.notice-drop')) === 1, 'the unmerged-branch notice');
    assert.match(await driver.text('.notice'), /Still has morvex\/c9-landed in shop: .*not fully merged/);
    await driver.click('.notice-drop');
    await until(async () => (await driver.count('.notice-loss')) === 1, 'the loss list');
    assert.equal(await js<string>('return document.querySelector(".notice-loss pre").textContent'), `shop loses 1 commit:\n  ${sha} extra work`);
    assert.ok(board().tasks.some((c) => c.id === 'c9'), 'nothing goes before the second press');
    await driver.click('.notice-drop-confirm');
    await until(async () => !board().tasks.some((c) => c.id === 'c9'), 'Landed deleted');
    assert.equal(spawnSync('git', ['-C', repo, 'branch', '--list', 'morvex/c9-landed'], { encoding: 'utf8' }).stdout, '');
    await until(async () => (await driver.count('.notice-drop, .notice-loss')) === 0, 'the notice gone');

    // The running card's menu: a shell in its worktree, then Stop agent, which leaves the card where it stands.
    const item = (label: string) => js<boolean>(`return [...document.querySelectorAll('.card-menu-list [role=menuitem]')].some((b) => b.textContent === ${JSON.stringify(label)})`);
    const press = (label: string) => js<void>(`[...document.querySelectorAll('.card-menu-list [role=menuitem]')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
    await driver.click('.card[data-card=s1]');
    await until(async () => (await driver.count('.card-pane[data-card=s1]')) === 1, "Running's pane");
    // Adopted: the fake session shows no trust answer, so the tile reads "untrusted" or, before that is known, "starting".
    await until(async () => ['starting', 'untrusted'].includes(await driver.text('.card[data-card=s1].live .state').catch(() => '')), 'the adopted session');
    await driver.click('.card-menu-button');
    assert.ok(await item('Shell in worktree'));
    await press('Shell in worktree');
    await until(async () => tmux('list-panes', '-s', '-t', '=morvex-shell', '-F', '#{pane_current_path}').stdout.split('\n').includes(worktree), 'a shell in the worktree');
    await driver.click('.card-menu-button');
    assert.equal(await js<string>(`return [...document.querySelectorAll('.card-menu-list [role=menuitem]')].find((b) => b.textContent === 'Stop agent').title`), 'Stop the agent without moving the card. Resume returns to this conversation.');
    await press('Stop agent');
    await until(async () => board().tasks.find((c) => c.id === 's1')?.stopped === true, 'the card stopped');
    assert.equal(board().tasks.find((c) => c.id === 's1')!.column, 'development');
    assert.notEqual(tmux('has-session', '-t', '=morvex-s1').status, 0);
    await until(async () => (await driver.text('.card[data-card=s1] .state')) === 'stopped', 'the tile stopped');
    await driver.click('.card-menu-button');
    assert.equal(await item('Stop agent'), false);
  } finally {
    tmux('kill-server');
    await app.stop();
    box.cleanup();
  }
});
