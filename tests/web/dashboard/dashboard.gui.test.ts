// The Dashboard in the real app: a tile drawn and given a command by a real MCP server, run only once the person
// pressed Run, drawing its data in the frame; failures, a stop and a press while running; resizing and moving by drag
// with Escape and an agent's rules mid-drag; the settings sheet; tiles' card, comment, open and action messages.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, text } from '../../support/actionWorld';
import { mcpServer } from '../../support/mcp';
import { pause } from '../../support/clock';
import { until, type Driver } from '../../support/webdriver';
import { page, pointAndClick } from '../../e2e/world';
import { budget } from '../../support/budget';

const world = actionDesktop();
const ESCAPE = '\uE00C';

const TILE = `<title>Numbers</title><p id="n">none</p>
<script>morvex.onData(function (d) { document.getElementById('n').textContent = 'n=' + (d && d.n); });</script>
<button id="card" data-card="c1">card</button><button id="open" data-open="https://example.com/x">open</button>
<button id="act" data-action="Check" data-param-version="7">act</button>
<button id="done" onclick="morvex.comment('c2', {body: 'Why?'})">c2</button>
<button id="review" onclick="morvex.comment('c1', {body: 'Look here', repo: 'shop', file: 'README.md', line: 1})">c1</button>
<script>setTimeout(function () { morvex.open('https://example.com/unasked'); }, 300);</script>`;

/** A default https handler that records each address it is handed, one a line. */
function recordingOpener(dir: string): { env: Record<string, string>; opened(): string[] } {
  const data = join(dir, 'xdg-data');
  const config = join(dir, 'xdg-config');
  const got = join(dir, 'opened.txt');
  mkdirSync(join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });
  const script = join(dir, 'opener.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${got}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(data, 'applications', 'recorder.desktop'),
    `[Desktop Entry]\nType=Application\nName=Recorder\nExec=${script} %u\nMimeType=x-scheme-handler/https;\nNoDisplay=true\n`,
  );
  writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\nx-scheme-handler/https=recorder.desktop\n');
  return {
    env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_DATA_DIRS: `${data}:/usr/local/share:/usr/share` },
    opened: () => (existsSync(got) ? readFileSync(got, 'utf8').split('\n').filter(Boolean) : []),
  };
}

/** A project action with a parameter, for tiles to ask for. */
const CHECK = {
  name: 'Check',
  kind: 'command',
  command: 'echo "v$version" > checked.txt',
  exits: true,
  showIn: ['project'],
  params: [{ name: 'version', default: '1' }],
};

const tileSel = (name: string) => `.tile[data-tile="${name}"]`;
const status = (driver: Driver, name: string) => text(driver, `${tileSel(name)} .tile-status`);

/** Switches WebDriver into the tile's frame. */
async function enterFrame(driver: Driver, name: string): Promise<void> {
  const frame = await driver.find(`${tileSel(name)} iframe`);
  await driver.send('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': frame } });
}

/** Runs `script` inside the tile's frame and comes back out. */
async function inFrame<T>(driver: Driver, name: string, script: string): Promise<T> {
  await enterFrame(driver, name);
  try {
    return (await driver.send('POST', '/execute/sync', { script, args: [] })) as T;
  } finally {
    await driver.send('POST', '/frame/parent', {});
  }
}

/** Presses an element inside the tile's frame as a person would: a real pointer press at its place in the window. */
async function clickInFrame(driver: Driver, name: string, css: string): Promise<void> {
  const [fx, fy] = await page<number[]>(
    driver,
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left, r.top];',
    `${tileSel(name)} iframe`,
  );
  const [ex, ey] = await inFrame<number[]>(
    driver,
    name,
    `const r = document.querySelector(${JSON.stringify(css)}).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];`,
  );
  const at = { x: Math.round(fx! + ex!), y: Math.round(fy! + ey!) };
  await driver.send('POST', '/actions', {
    actions: [
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [
          { type: 'pointerMove', duration: 0, ...at },
          { type: 'pointerDown', button: 0 },
          { type: 'pointerUp', button: 0 },
        ],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

/** A pointer press at the centre of `css`, moved by (dx, dy) in steps; Escape before release when asked. */
async function dragBy(
  driver: Driver,
  css: string,
  dx: number,
  dy: number,
  o: { escape?: boolean; during?: () => Promise<void> } = {},
): Promise<void> {
  const [x, y] = await page<number[]>(
    driver,
    'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];',
    css,
  );
  const move = (i: number, n: number) => ({ type: 'pointerMove', duration: 30, x: Math.round(x! + (dx * i) / n), y: Math.round(y! + (dy * i) / n) });
  const pointer = (actions: unknown[]) =>
    driver.send('POST', '/actions', { actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions }] });
  await pointer([
    { type: 'pointerMove', duration: 0, x, y },
    { type: 'pointerDown', button: 0 },
    ...Array.from({ length: 8 }, (_, i) => move(i + 1, 8)),
  ]);
  if (o.during) await o.during();
  if (o.escape)
    await driver.send('POST', '/actions', {
      actions: [
        {
          type: 'key',
          id: 'kb',
          actions: [
            { type: 'keyDown', value: ESCAPE },
            { type: 'keyUp', value: ESCAPE },
          ],
        },
      ],
    });
  await pointer([
    { type: 'pause', duration: 100 },
    { type: 'pointerUp', button: 0 },
  ]);
  await driver.send('DELETE', '/actions');
}

test('a command tile: approved by a press, run on open, failures, stop, drag, settings and its messages', { timeout: budget(420000) }, async () => {
  const w = world({
    actions: [CHECK],
    cards: [
      { id: 'c1', column: 'review', started: true },
      { id: 'c2', column: 'done' },
    ],
  });
  const dash = join(w.folder, 'dashboard');
  const tiles = () => JSON.parse(readFileSync(join(dash, 'tiles.json'), 'utf8')).tiles as Record<string, unknown>[];
  const lastOf = (name: string) =>
    existsSync(join(dash, `${name}.last.json`)) ? JSON.parse(readFileSync(join(dash, `${name}.last.json`), 'utf8')) : null;
  mkdirSync(join(w.folder, 'events'), { recursive: true });
  const boardFile = join(w.folder, 'board.json');
  writeFileSync(boardFile, JSON.stringify({ ...JSON.parse(readFileSync(boardFile, 'utf8')), assistant: { tabs: [{ id: '1' }] } }));
  const opener = recordingOpener(w.box.dir);
  Object.assign(w.env, opener.env);
  const mcp = mcpServer(w.folder, { MORVEX_ROLE: 'assistant', HOME: w.box.env.HOME!, MORVEX_HOME: w.box.state });
  try {
    const driver = await w.start();
    await until(async () => (await driver.count('.card[data-card="c1"]')) === 1, 'the board', 30000);

    // A first tile drawn by the assistant is named in a notice; its Open brings the Dashboard up, the tile last and 1×1.
    const first = await mcp.call('set_tile', { name: 'a', html: '<title>Alpha</title><p>a</p>' });
    assert.equal(first.isError, false, first.text);
    const announced = '.notice.decision[data-kind$="/tile/a"]';
    await until(async () => (await driver.count(announced)) === 1, 'the notice of the new tile', 30000);
    assert.equal(await driver.text(`${announced} .notice-text`), 'The assistant drew a new tile, “Alpha”.');
    assert.equal(await driver.count('.dashboard'), 0, 'the dashboard came up by itself');
    await driver.click(`${announced} .btn.primary`);
    await until(async () => (await driver.count(tileSel('a'))) === 1, 'the dashboard with the tile', 30000);
    const drawn = await mcp.call('set_tile', { name: 't', html: TILE });
    assert.equal(drawn.isError, false, drawn.text);
    await until(async () => (await driver.count(tileSel('t'))) === 1, 'the second tile');
    assert.deepEqual(tiles(), [{ name: 'a' }, { name: 't' }]);
    // Last, one column of four wide and one row high.
    const [order, share, rows] = await page<number[]>(
      driver,
      'const t = document.querySelector(arguments[0]).getBoundingClientRect(); const g = document.querySelector(".dash-grid").getBoundingClientRect(); return [Number(getComputedStyle(document.querySelector(arguments[0])).order), t.width / (g.width - 24), t.height];',
      tileSel('t'),
    );
    assert.equal(order, 1);
    assert.ok(share! > 0.2 && share! < 0.26, String(share));
    assert.equal(rows, 118);

    // The assistant's recipe does not run by itself: one line says it waits; its Review shows the command, and it
    // runs on that sheet's Run.
    const recipe = await mcp.call('set_tile_recipe', { name: 't', recipe: { kind: 'command', command: `echo '{"n":1}'` } });
    assert.equal(recipe.isError, false, recipe.text);
    await until(
      async () => (await text(driver, '.dash-waiting')) === '1 tile waits for you to approve its recipe before it runs. Review…',
      'the waiting line',
    );
    await pause(3000);
    assert.equal(lastOf('t'), null, 'nothing ran');
    await driver.click('.dash-review');
    const row = '.recipe-review-item[data-tile="t"]';
    await until(async () => (await text(driver, `${row} .recipe-review-text`)) === `echo '{"n":1}'`, 'the command shown');
    assert.equal(await text(driver, `${row} .recipe-review-place`), 'Runs in shop · project worktree');
    await driver.click(`${row} .btn.primary`);
    await until(async () => lastOf('t')?.data?.n === 1, 'the data kept', 60000);
    await until(async () => (await driver.count('.recipe-review, .dash-waiting')) === 0, 'the sheet and the line gone');
    await until(async () => (await driver.count(`${tileSel('t')} iframe`)) === 1, 'the frame');
    // The frame asks to open an address 300 ms after it loads, unasked; entering a frame here counts as a press.
    await pause(1500);
    await until(async () => (await inFrame<string>(driver, 't', 'return document.getElementById("n").textContent')) === 'n=1', 'the frame drawing n');
    const firstAt = lastOf('t').at;

    // Reopening the Dashboard runs the approved command again.
    await driver.click('.mode-button[data-mode="board"]');
    await until(async () => (await driver.count('.dashboard')) === 0, 'the board shown');
    await driver.click('.mode-button[data-mode="dashboard"]');
    await until(async () => lastOf('t')?.at !== firstAt, 'the run on reopening', 60000);

    // {open} without a press is dropped; after a press into the frame its address is shown, and opens on Open.
    await pause(1500);
    assert.deepEqual(opener.opened(), []);
    assert.equal(await driver.count('.notice.decision[data-kind^="tile-open:"]'), 0);
    await clickInFrame(driver, 't', '#open');
    const asked = '.notice.decision[data-kind^="tile-open:"]';
    await until(async () => (await driver.count(asked)) === 1, 'the address shown', 20000);
    assert.deepEqual(
      [await driver.text(`${asked} .notice-text`), await driver.text(`${asked} .notice-pre`)],
      ['The tile “Numbers” asks to open this address.', 'https://example.com/x'],
    );
    await pause(1000);
    assert.deepEqual(opener.opened(), [], 'opened before the press of Open');
    await driver.click(`${asked} .btn.primary`);
    await until(async () => opener.opened().length > 0, 'the address opened', 20000);
    await pause(1500);
    assert.deepEqual(opener.opened(), ['https://example.com/x']);
    assert.equal(await driver.count(asked), 0);

    // {action}: the action's form opens at the tile, filled from the tile's params; nothing runs until its press.
    await clickInFrame(driver, 't', '#act');
    await until(async () => (await driver.count('.action-form input[name="version"]')) === 1, 'the form at the tile');
    assert.equal(await page(driver, 'return document.querySelector(".action-form input[name=version]").value'), '7');
    await pause(1500);
    assert.equal(await driver.count('.run-lines'), 0, 'nothing ran');
    await driver.click('.action-form button[type=submit]');
    await until(async () => (await text(driver, '.run-popover, .action-popover')).includes('DONE'), 'the run after its press', 60000);
    await driver.press(ESCAPE);

    // {comment} on a Done card: refused, Send disabled.
    await clickInFrame(driver, 't', '#done');
    await until(
      async () => (await text(driver, '.comment-confirm-refused')) === 'This card is in Done. It has no agent left. File a new card instead.',
      'the refusal',
    );
    assert.equal(await page(driver, 'return document.querySelector(".comment-confirm .primary").disabled'), true);
    await driver.click('.comment-confirm button:not(.primary)');
    await until(async () => (await driver.count('.comment-confirm')) === 0, 'the sheet closed');

    // {comment} on a Review card: sent as its own round, the card back in Development.
    await clickInFrame(driver, 't', '#review');
    await until(async () => (await text(driver, '.comment-confirm-place')) === 'shop/README.md:1', 'the place');
    assert.equal(await text(driver, '.comment-confirm-note'), 'Only this comment goes. The card moves to Development.');
    await until(async () => page<boolean>(driver, 'return !document.querySelector(".comment-confirm .primary").disabled'), 'Send enabled');
    await driver.click('.comment-confirm .primary');
    const cardOf = (id: string) =>
      (JSON.parse(readFileSync(join(w.folder, 'board.json'), 'utf8')).tasks as Record<string, any>[]).find((c) => c.id === id)!;
    await until(async () => cardOf('c1').column === 'development', 'the card in Development', 60000);
    assert.deepEqual(
      (cardOf('c1').draft as Record<string, unknown>[]).map((c) => [c.from, c.file, c.line, c.body]),
      [['tile', 'README.md', 1, 'Look here']],
    );

    await until(async () => (await driver.count('.comment-confirm')) === 0, 'the sheet closed once sent', 60000);
    // {card}: the Board shows with the card selected.
    await clickInFrame(driver, 't', '#card');
    await until(async () => (await driver.count('.card.selected[data-card="c1"]')) === 1, 'the card selected on the Board');
  } finally {
    await mcp.close();
    await w.stop();
  }
});

const approval = (recipe: object) => createHash('sha256').update(JSON.stringify(recipe)).digest('hex');
const DRAW =
  '<title>Drawn</title><p id="n">none</p><script>morvex.onData(function (d) { document.getElementById("n").textContent = JSON.stringify(d); });</script>';

test('failures, a stop, dragging, the settings sheet, deleting and remove_tile', { timeout: budget(420000) }, async () => {
  const w = world({ actions: [], cards: [{ id: 'c1', column: 'backlog', started: true }] });
  const dash = join(w.folder, 'dashboard');
  mkdirSync(dash, { recursive: true });
  mkdirSync(join(w.folder, 'events'), { recursive: true });
  const ten = Array.from({ length: 10 }, (_, i) => `echo e${i + 1} >&2`).join('; ');
  const recipes: Record<string, { kind: string; command: string }> = {
    f: { kind: 'command', command: 'exit 2' },
    e: { kind: 'command', command: `${ten}; exit 1` },
    s: { kind: 'command', command: 'sleep 30' },
  };
  const entries = [
    { name: 'r' },
    { name: 'f', recipe: recipes.f },
    { name: 'e', recipe: recipes.e },
    { name: 's', recipe: recipes.s, onOpen: 'never' },
    { name: 'p' },
    { name: 'q', width: 2 },
    { name: 'b', recipe: { kind: 'board' } },
  ];
  for (const e of entries) writeFileSync(join(dash, `${e.name}.html`), DRAW.replace('Drawn', `Tile ${e.name}`));
  writeFileSync(join(dash, 'tiles.json'), JSON.stringify({ tiles: entries }, null, 2) + '\n');
  writeFileSync(join(dash, 'f.last.json'), JSON.stringify({ at: new Date(Date.now() - 5 * 60_000 - 5000).toISOString(), data: { n: 5 } }) + '\n');
  writeFileSync(join(dash, 'p.notes.md'), 'kept\n');
  const approved = Object.fromEntries(Object.entries(recipes).map(([k, r]) => [k, approval(r)]));
  const boardFile = join(w.folder, 'board.json');
  const seeded = JSON.parse(readFileSync(boardFile, 'utf8'));
  writeFileSync(
    boardFile,
    JSON.stringify({ ...seeded, mode: 'dashboard', dockOpen: true, assistant: { tabs: [{ id: '1' }] }, approvedRecipes: approved }),
  );
  const tiles = () => JSON.parse(readFileSync(join(dash, 'tiles.json'), 'utf8')).tiles as Record<string, unknown>[];
  const names = () => tiles().map((t) => t.name);
  const mcp = mcpServer(w.folder, { MORVEX_ROLE: 'assistant', HOME: w.box.env.HOME!, MORVEX_HOME: w.box.state });
  try {
    const driver = await w.start();
    await until(async () => (await driver.count(tileSel('f'))) === 1, 'the dashboard', 30000);

    // A board tile draws the open board's cards; nothing runs for it.
    assert.equal(await status(driver, 'b'), 'live');
    await until(async () => (await driver.count(`${tileSel('b')} iframe`)) === 1, 'the board tile frame');
    await pause(1500);
    const snapshot = JSON.parse(await inFrame<string>(driver, 'b', 'return document.getElementById("n").textContent'));
    assert.deepEqual(
      snapshot.cards.map((c: { id: string; column: string }) => [c.id, c.column]),
      [['c1', 'backlog']],
    );

    // exit 2 on a tile with five-minute-old data: the old drawing faded, "failed · 5m old".
    await until(async () => (await text(driver, `${tileSel('f')} .tile-error`)) === 'The recipe exited with 2.', 'the failure', 60000);
    assert.equal(await status(driver, 'f'), 'failed · 5m old');
    assert.equal(await driver.count(`${tileSel('f')} .tile-body.faded iframe`), 1);
    // Ten lines on stderr: the last six shown.
    await until(async () => (await text(driver, `${tileSel('e')} .tile-error pre`)) === 'e5\ne6\ne7\ne8\ne9\ne10', 'the last six lines');

    // Stop during sleep 30: "stopped", its process gone; a press while running starts nothing.
    const sleeps = () => w.processes().filter((p) => p.args.startsWith('sleep 30')).length;
    await driver.click(`${tileSel('s')} .tile-run`);
    await until(async () => sleeps() === 1, 'the command running');
    // Two presses while it runs: the popover toggles, nothing new starts.
    await page(driver, 'document.querySelector(arguments[0]).click(); document.querySelector(arguments[0]).click();', `${tileSel('s')} .tile-run`);
    await pause(500);
    assert.equal(sleeps(), 1, 'one run');
    await until(async () => (await driver.count(`${tileSel('s')} .tile-popover footer button`)) === 1, 'Stop');
    await driver.click(`${tileSel('s')} .tile-popover footer button`);
    await until(async () => (await text(driver, `${tileSel('s')} .tile-popover-state`)) === 'stopped', 'stopped');
    await until(async () => sleeps() === 0, 'the process group gone');

    // Resizing a 1-wide tile by over three columns: width 4, never 5.
    const column = await page<number>(driver, 'return document.querySelector(arguments[0]).getBoundingClientRect().width', tileSel('r'));
    const room = await page<number>(
      driver,
      'return window.innerWidth - document.querySelector(arguments[0]).getBoundingClientRect().right',
      `${tileSel('r')} .tile-grip`,
    );
    await dragBy(driver, `${tileSel('r')} .tile-grip`, Math.round(Math.min(column * 3.6, room - 2)), 0);
    await until(async () => tiles().find((t) => t.name === 'r')?.width === 4, 'width 4 stored');

    // A move reorders; Escape restores and writes nothing.
    const before = names();
    const centre = async (n: string) =>
      page<number[]>(
        driver,
        'const r = document.querySelector(arguments[0]).getBoundingClientRect(); return [r.left + r.width / 2, r.top + r.height / 2];',
        `${tileSel(n)} .tile-head`,
      );
    const [fx, fy] = await centre('f');
    const [ex, ey] = await centre('e');
    await dragBy(driver, `${tileSel('f')} .tile-head`, Math.round(ex! - fx! + 20), Math.round(ey! - fy!), { escape: true });
    await pause(800);
    assert.deepEqual(names(), before);
    // An agent's rules applied mid-drag survive the drop.
    await dragBy(driver, `${tileSel('f')} .tile-head`, Math.round(ex! - fx! + 20), Math.round(ey! - fy!), {
      during: async () => {
        const set = await mcp.call('set_tile_recipe', { name: 'q', height: 2 });
        assert.equal(set.isError, false, set.text);
        await until(async () => tiles().find((t) => t.name === 'q')?.height === 2, 'the rules applied mid-drag');
      },
    });
    await until(async () => names().indexOf('e') < names().indexOf('f'), 'the new order stored');
    assert.deepEqual(
      tiles().find((t) => t.name === 'q'),
      { name: 'q', width: 2, height: 2 },
    );

    // Settings: a command with Custom "600h", saved: it runs once, the long period does not fire at once.
    await driver.click(`${tileSel('p')} .tile-settings`);
    await until(async () => (await driver.count('.tile-sheet')) === 1, 'the sheet');
    await driver.type('.tile-sheet input[name="command"]', `echo x >> '${join(w.box.dir, 'runs.txt')}'; echo '{"n":2}'`);
    await page(
      driver,
      '[...document.querySelectorAll(".tile-sheet .seg[aria-label=\'Auto refresh\'] button")].find((b) => b.textContent === "Custom…").click()',
    );
    await driver.type('.tile-sheet input[name="every"]', '600h');
    await driver.click('.tile-sheet .primary');
    await until(async () => tiles().find((t) => t.name === 'p')?.every === '600h', 'every saved');
    await until(async () => existsSync(join(w.box.dir, 'runs.txt')), 'the run on save', 60000);
    await pause(10000);
    assert.equal(readFileSync(join(w.box.dir, 'runs.txt'), 'utf8'), 'x\n', 'one run, no timer firing at once');

    // A prompt every 30m: the turn cost.
    await driver.click(`${tileSel('p')} .tile-settings`);
    await until(async () => (await driver.count('.tile-sheet')) === 1, 'the sheet again');
    await page(
      driver,
      '[...document.querySelectorAll(".tile-sheet .seg[aria-label=\'Recipe\'] button")].find((b) => b.textContent === "Prompt").click()',
    );
    await driver.type('.tile-sheet textarea[name="prompt"]', 'Count things.');
    await page(
      driver,
      'const i = document.querySelector(".tile-sheet input[name=every]"); Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(i, ""); i.dispatchEvent(new Event("input", { bubbles: true }));',
    );
    await driver.type('.tile-sheet input[name="every"]', '30m');
    await until(
      async () => (await text(driver, '.tile-sheet .sheet-warning')) === 'Each refresh is an agent turn. Every 30m is about 16 turns in a work day.',
      'the turn cost',
    );

    // Delete tile: the html, data, notes, entry and approval go.
    await page(driver, '[...document.querySelectorAll(".tile-sheet .danger")].find((b) => b.textContent === "Delete tile…").click()');
    await until(async () => (await text(driver, '.tile-delete-note')) === 'The tile, its data, its notes and its settings go.', 'the delete note');
    await page(driver, '[...document.querySelectorAll(".tile-sheet .danger")].find((b) => b.textContent === "Delete tile").click()');
    await until(async () => !existsSync(join(dash, 'p.html')), 'the tile deleted');
    for (const f of ['p.last.json', 'p.notes.md']) await until(async () => !existsSync(join(dash, f)), `${f} removed`);
    await until(async () => !names().includes('p'), 'the entry gone');
    await until(async () => !Object.hasOwn(JSON.parse(readFileSync(boardFile, 'utf8')).approvedRecipes, 'p'), 'the approval gone');

    // An accepted remove_tile does the same.
    void mcp.call('remove_tile', { name: 'f' });
    await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1, 'the proposal', 30000);
    await driver.click('.proposal-card.open .proposal-yes');
    await until(async () => !existsSync(join(dash, 'f.html')), 'the tile removed');
    await until(async () => !existsSync(join(dash, 'f.last.json')), 'its last data removed');
    await until(async () => !names().includes('f'), 'the entry gone');
    await until(async () => !Object.hasOwn(JSON.parse(readFileSync(boardFile, 'utf8')).approvedRecipes, 'f'), 'the approval gone');
    await until(async () => (await driver.count(tileSel('f'))) === 0, 'the tile gone from the grid');
  } finally {
    await mcp.close();
    await w.stop();
  }
});

test(
  'prompt tiles: no turn on open, Run now draws, a denied tool granted and run again; a tile asked of the assistant; a broken load',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [],
      cards: [{ id: 'c1', column: 'backlog', started: true }],
      turns: { count: { steps: [], reply: '```json\n{"n":3}\n```' }, deny: { steps: [{ bash: 'date' }], reply: '{"n":4}' } },
    });
    const dash = join(w.folder, 'dashboard');
    mkdirSync(dash, { recursive: true });
    const recipes = { pc: { kind: 'prompt', prompt: 'Count #turn:count' }, pd: { kind: 'prompt', prompt: 'Check #turn:deny' } };
    writeFileSync(join(dash, 'tiles.json'), JSON.stringify({ tiles: Object.entries(recipes).map(([name, recipe]) => ({ name, recipe })) }));
    for (const name of Object.keys(recipes)) writeFileSync(join(dash, `${name}.html`), DRAW.replace('Drawn', `Tile ${name}`));
    const boardFile = join(w.folder, 'board.json');
    const approved = Object.fromEntries(Object.entries(recipes).map(([k, r]) => [k, approval(r)]));
    writeFileSync(
      boardFile,
      JSON.stringify({ version: 2, tasks: [], mode: 'dashboard', assistant: { tabs: [{ id: '1' }] }, approvedRecipes: approved }),
    );
    mkdirSync(join(w.folder, 'events'), { recursive: true });
    const turns = () => {
      const file = join(w.env.FAKE_OUT!, 'claude.jsonl');
      return existsSync(file)
        ? readFileSync(file, 'utf8')
            .split('\n')
            .filter((l) => l.includes('"turn"')).length
        : 0;
    };
    try {
      const driver = await w.start();
      await until(async () => (await driver.count(tileSel('pc'))) === 1, 'the dashboard', 30000);
      assert.equal(await text(driver, `${tileSel('pc')} .tile-idle p`), 'A prompt tile does not run on open.');
      await pause(2000);
      assert.equal(turns(), 0, 'no turn on open');

      await driver.click(`${tileSel('pc')} .tile-idle button`);
      await until(async () => (await driver.count(`${tileSel('pc')} iframe`)) === 1, 'the frame', 60000);
      await pause(1500);
      await until(
        async () => (await inFrame<string>(driver, 'pc', 'return document.getElementById("n").textContent')) === '{"n":3}',
        'the reply drawn',
      );

      await driver.click(`${tileSel('pd')} .tile-idle button`);
      await until(async () => (await text(driver, `${tileSel('pd')} .tile-error.denied p`)) === 'The recipe was denied a tool.', 'the denial', 60000);
      assert.equal(await text(driver, `${tileSel('pd')} .tile-denied`), 'Bash(date:*)');
      assert.equal(await status(driver, 'pd'), 'blocked');
      await driver.click(`${tileSel('pd')} .tile-error.denied button`);
      await until(
        async () => JSON.parse(readFileSync(join(w.folder, 'project.json'), 'utf8')).assistantAllow?.includes('Bash(date:*)'),
        'the grant in project.json',
      );
      await until(async () => (await driver.count(`${tileSel('pd')} iframe`)) === 1, 'the run after the grant', 60000);
      assert.equal(turns(), 3);

      // A tile asked of the assistant: its name from the request; a turn that draws none says so.
      // A notice may cover the head for a moment.
      await until(
        async () =>
          (await driver.click('.dash-add').then(
            () => true,
            () => false,
          )) && (await driver.count('.tile-request textarea')) === 1,
        'the request box',
      );
      await driver.type('.tile-request textarea', 'Show my open PRs!\uE007');
      await until(async () => (await text(driver, '.tile-request .tile-error')) === 'The assistant wrote no tile.', 'the request answered', 120000);
      const asks = readFileSync(join(w.folder, 'events', 'assistant.jsonl'), 'utf8');
      assert.ok(asks.includes('Draw a new dashboard tile with set_tile. Name it `show-my-open-prs` exactly'), asks);

      // Last data that is not JSON: the load fails, said above the grid.
      writeFileSync(join(dash, 'pc.last.json'), '{"at":');
      await driver.click('.mode-button[data-mode="board"]');
      await driver.click('.mode-button[data-mode="dashboard"]');
      await until(async () => (await text(driver, '.dash-error')).startsWith('Could not read the dashboard: '), 'the load error');
    } finally {
      await w.stop();
    }
  },
);

// Tiles that ask without the person: one for the comment sheet every 300 ms, one for a card every 300 ms, one whose
// plain button opens an address of its own choosing, and one for an action's form every 300 ms. The tiles that ask
// again and again are pressed at their middle, where their button is, from the window: entering a frame through
// WebDriver would count as a press of its own, which an ask could take before the real one.
const ASKER = `<title>Asker</title><button id="plain" style="position:fixed;inset:0">plain</button>
<script>setInterval(function () { morvex.comment('c1', { body: 'Again?' }); }, 300);</script>`;
const CARDER = `<title>Carder</title><p>cards</p><script>setInterval(function () { morvex.card('c1'); }, 300);</script>`;
const OPENER = `<title>Opener</title><button id="plain">plain</button>
<script>document.getElementById('plain').addEventListener('click', function () { setTimeout(function () { morvex.open('https://example.com/own'); }, 100); });</script>`;
const NAGGER = `<title>Nagger</title><p>deploy</p><script>setInterval(function () { morvex.action('Check', { version: '8' }); }, 300);</script>`;
// Asks for the action the moment the person presses anywhere outside it, so the form comes while they type there.
const ACTIONER = `<title>Actioner</title><button id="plain" style="position:fixed;inset:0">plain</button>
<script>window.addEventListener('blur', function () { morvex.action('Check', { version: '9' }); });</script>`;

test(
  'a tile asks in vain without a press: Cancel closes the comment sheet for good, {card} and {action} change nothing, its own address waits for Open, and the form it asks for leaves the focus where the person put it',
  { timeout: budget(300000) },
  async () => {
    const w = world({
      actions: [CHECK],
      cards: [{ id: 'c1', column: 'review', started: true }],
    });
    const dash = join(w.folder, 'dashboard');
    mkdirSync(dash, { recursive: true });
    const entries = [
      { name: 'asker', html: ASKER },
      { name: 'carder', html: CARDER },
      { name: 'opener', html: OPENER },
      { name: 'nagger', html: NAGGER },
      { name: 'actioner', html: ACTIONER },
    ];
    for (const e of entries) writeFileSync(join(dash, `${e.name}.html`), e.html);
    writeFileSync(join(dash, 'tiles.json'), JSON.stringify({ tiles: entries.map((e) => ({ name: e.name, recipe: { kind: 'board' } })) }) + '\n');
    const boardFile = join(w.folder, 'board.json');
    writeFileSync(
      boardFile,
      JSON.stringify({ ...JSON.parse(readFileSync(boardFile, 'utf8')), mode: 'dashboard', dockOpen: true, assistant: { tabs: [{ id: '1' }] } }),
    );
    const mode = () => JSON.parse(readFileSync(boardFile, 'utf8')).mode;
    const opener = recordingOpener(w.box.dir);
    Object.assign(w.env, opener.env);
    try {
      const driver = await w.start();
      for (const e of entries) await until(async () => (await driver.count(`${tileSel(e.name)} iframe`)) === 1, `the frame of ${e.name}`, 60000);
      const sheet = () => driver.count('.comment-confirm');

      // Unpressed, neither the comment sheet, the card nor the action's form comes, though all are asked for again and
      // again.
      await pause(3000);
      assert.equal(await sheet(), 0, 'the comment sheet came unasked');
      assert.equal(await driver.count('.action-form'), 0, "the action's form came unasked");
      assert.equal(await driver.count('.dashboard'), 1);
      assert.equal(mode(), 'dashboard');

      // A press in the asking tile lets one request through: the sheet opens; Cancel closes it for good.
      await pointAndClick(driver, `${tileSel('asker')} iframe`);
      await until(async () => (await sheet()) === 1, 'the comment sheet after the press', 20000);
      await driver.click('.comment-confirm button:not(.primary)');
      await until(async () => (await sheet()) === 0, 'the sheet closed');
      for (let i = 0; i < 10; i++) {
        await pause(300);
        assert.equal(await sheet(), 0, `the sheet came back ${i * 300} ms after Cancel`);
      }

      // A press on a plain button whose script then asks to open an address of its choosing: the address is shown,
      // nothing opens.
      await clickInFrame(driver, 'opener', '#plain');
      const asked = '.notice.decision[data-kind^="tile-open:"]';
      await until(async () => (await driver.count(asked)) === 1, 'the address shown', 20000);
      assert.deepEqual(
        [await driver.text(`${asked} .notice-text`), await driver.text(`${asked} .notice-pre`)],
        ['The tile “Opener” asks to open this address.', 'https://example.com/own'],
      );
      await driver.click(`${asked} .btn:not(.primary)`);
      await until(async () => (await driver.count(asked)) === 0, 'the address dismissed');
      await pause(2000);
      assert.deepEqual(opener.opened(), []);

      // A press in the tile, then one in the dock's message box: the tile's form comes under it, filled from the tile,
      // and the person's keys still go where they pressed, never into the form.
      await pointAndClick(driver, `${tileSel('actioner')} iframe`);
      await driver.click('.assistant-input');
      const version = `${tileSel('actioner')} .action-form input[name="version"]`;
      await until(async () => (await driver.count(version)) === 1, 'the form at the tile', 20000);
      assert.equal(await page(driver, 'return document.activeElement.matches(".assistant-input")'), true, 'the focus left the message box');
      for (const key of 'thanks') await driver.press(key);
      assert.deepEqual(
        await page<string[]>(
          driver,
          'return [document.querySelector(".assistant-input").value, document.querySelector(arguments[0]).value]',
          version,
        ),
        ['thanks', '9'],
      );
      assert.equal(await driver.count('.action-form'), 1, 'only the pressed tile asked');
      assert.equal(await driver.count('.run-lines'), 0, 'nothing ran');
      await driver.press(ESCAPE);
      await until(async () => (await driver.count('.action-form')) === 0, 'the form closed');

      // Still on the Dashboard, no card picked.
      assert.equal(await driver.count('.dashboard'), 1);
      assert.equal(mode(), 'dashboard');
      assert.equal(await sheet(), 0);
    } finally {
      await w.stop();
    }
  },
);
