// The Dashboard as a person reads it in the real app at the window's own 1280×820: recipes waiting for approval said
// in one plain line whose one button shows them, the ask slot filling the cell after the last tile, tile text at the
// board's 12 px, and red problem text readable against what it sits on.
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, text } from '../../support/actionWorld';
import { pause } from '../../support/clock';
import { until, type Driver } from '../../support/webdriver';
import { page } from '../../e2e/world';
import { budget } from '../../support/budget';

const world = actionDesktop();
const ESCAPE = '\uE00C';
const HTML = (title: string) =>
  `<title>${title}</title><p id="n">none</p><script>morvex.onData(function (d) { document.getElementById("n").textContent = JSON.stringify(d); });</script>`;
// A tile drawn with the tile stylesheet's own classes.
const TABLE = `<title>Table</title><table><tr><th>Name</th><th>Count</th></tr><tr><td>open <span class="badge">pr</span></td><td class="num">12</td></tr></table>
<p class="bad">late</p><p class="dim">quiet</p><script>morvex.onData(function () {});</script>`;
const approval = (recipe: object) => createHash('sha256').update(JSON.stringify(recipe)).digest('hex');
const tileSel = (name: string) => `.tile[data-tile="${name}"]`;

type Rgba = [number, number, number, number];
const luminance = ([r, g, b]: Rgba) => {
  const lin = (v: number) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (a: Rgba, b: Rgba) => {
  const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
  return (x! + 0.05) / (y! + 0.05);
};

/** Runs `script` inside the tile's frame and comes back out. */
async function inFrame<T>(driver: Driver, name: string, script: string, ...args: unknown[]): Promise<T> {
  const frame = await driver.find(`${tileSel(name)} iframe`);
  await driver.send('POST', '/frame', { id: { 'element-6066-11e4-a52e-4f735466cecf': frame } });
  try {
    return (await driver.send('POST', '/execute/sync', { script, args })) as T;
  } finally {
    await driver.send('POST', '/frame/parent', {});
  }
}

/** Each element under `css` that holds text of its own: its text, colour, the colour it is drawn on (the ancestors'
 *  backgrounds laid over each other) and the opacity it is drawn with. */
type Ink = { text: string; cls: string; size: number; color: Rgba; under: Rgba; opacity: number };
const INKS = `const rgba = (c) => { const p = c.match(/[\\d.]+/g).map(Number); return [p[0], p[1], p[2], p.length > 3 ? p[3] : 1]; };
     const over = (top, below) => { const a = top[3]; return [0, 1, 2].map((i) => top[i] * a + below[i] * (1 - a)).concat(1); };
     const out = [];
     for (const root of document.querySelectorAll(arguments[0]))
       for (const el of [root, ...root.querySelectorAll('*')]) {
         if (el.closest('iframe')) continue;
         const own = [...el.childNodes].filter((n) => n.nodeType === 3).map((n) => n.textContent.trim()).join('');
         if (!own || el.getClientRects().length === 0) continue;
         const layers = [];
         let opacity = 1;
         for (let at = el; at; at = at.parentElement) {
           const s = getComputedStyle(at);
           opacity *= Number(s.opacity);
           layers.push(rgba(s.backgroundColor));
         }
         let under = rgba(getComputedStyle(document.documentElement).backgroundColor);
         if (under[3] === 0) under = [255, 255, 255, 1];
         for (const l of layers.reverse()) under = over(l, under);
         const s = getComputedStyle(el);
         out.push({ text: own, cls: String(el.className), size: parseFloat(s.fontSize), color: rgba(s.color), under, opacity });
       }
     return out;`;
const inks = (driver: Driver, css: string) => page<Ink[]>(driver, INKS, css);

test('waiting recipes in one line that shows them, no hole after the tiles, 12 px text and readable red', { timeout: budget(300000) }, async () => {
  const w = world({ actions: [], cards: [{ id: 'c1', column: 'backlog', started: true }] });
  const dash = join(w.folder, 'dashboard');
  mkdirSync(dash, { recursive: true });
  const marker = join(w.box.dir, 'w1.txt');
  const recipes = {
    b: { kind: 'command', command: 'echo gone wrong >&2; exit 3' },
    c: { kind: 'command', command: `echo '{"n":1}'` },
    w1: { kind: 'command', command: `echo x >> '${marker}'; echo '{"w":1}'` },
    w2: { kind: 'prompt', prompt: 'Count the open cards. Return { n }.' },
  };
  const entries = [{ name: 'a', recipe: { kind: 'board' } }, ...Object.entries(recipes).map(([name, recipe]) => ({ name, recipe })), { name: 'z' }];
  for (const e of entries) writeFileSync(join(dash, `${e.name}.html`), e.name === 'c' ? TABLE : HTML(`Tile ${e.name}`));
  writeFileSync(join(dash, 'tiles.json'), JSON.stringify({ tiles: entries }, null, 2) + '\n');
  const boardFile = join(w.folder, 'board.json');
  const seeded = JSON.parse(readFileSync(boardFile, 'utf8'));
  writeFileSync(boardFile, JSON.stringify({ ...seeded, mode: 'dashboard', approvedRecipes: { b: approval(recipes.b), c: approval(recipes.c) } }));
  const runs = () => (existsSync(marker) ? readFileSync(marker, 'utf8').split('\n').filter(Boolean).length : 0);
  try {
    const driver = await w.start();
    await until(async () => (await driver.count(tileSel('z'))) === 1, 'the dashboard', 30000);
    assert.deepEqual(await page<number[]>(driver, 'return [innerWidth, innerHeight]'), [1280, 820]);
    await until(async () => (await text(driver, `${tileSel('b')} .tile-error`)) === 'The recipe exited with 3.\ngone wrong', 'the failure', 60000);
    await until(async () => (await driver.count(`${tileSel('c')} iframe`)) === 1, 'the approved command drawn', 60000);

    // The two recipes nobody approved: one plain line with one button says so; no tile carries a box of its own.
    const line = '.dash-waiting';
    await until(
      async () => (await text(driver, line)) === '2 tiles wait for you to approve their recipes before they run. Review…',
      'the waiting line',
    );
    const [buttons, height, lineHeight, border, background] = await page<[number, number, number, string, string]>(
      driver,
      'const e = document.querySelector(arguments[0]); const s = getComputedStyle(e); return [e.querySelectorAll("button").length, e.getBoundingClientRect().height, parseFloat(s.lineHeight) || parseFloat(s.fontSize) * 1.4, s.borderTopWidth, s.backgroundColor];',
      line,
    );
    assert.equal(buttons, 1);
    assert.ok(height <= lineHeight * 1.5, `the line is ${height} px high`);
    assert.deepEqual([border, background], ['0px', 'rgba(0, 0, 0, 0)']);
    const tileTexts = await page<string>(driver, 'return [...document.querySelectorAll(".tile")].map((t) => t.innerText).join("\\n")');
    assert.ok(!tileTexts.includes(marker) && !tileTexts.includes('Count the open cards'), tileTexts);
    await pause(2000);
    assert.equal(runs(), 0, 'a waiting recipe ran');

    // Review shows both, byte for byte, with where each runs; Escape runs nothing.
    await driver.click('.dash-review');
    const row = (n: string) => `.recipe-review-item[data-tile="${n}"]`;
    await until(async () => (await driver.count('.recipe-review-item')) === 2, 'the sheet with both');
    assert.deepEqual(
      [
        await text(driver, `${row('w1')} .recipe-review-text`),
        await text(driver, `${row('w1')} .recipe-review-place`),
        await text(driver, `${row('w2')} .recipe-review-text`),
        await text(driver, `${row('w2')} .recipe-review-place`),
      ],
      [recipes.w1.command, 'Runs in shop · project worktree', recipes.w2.prompt, 'An agent turn of claude'],
    );
    await driver.press(ESCAPE);
    await until(async () => (await driver.count('.recipe-review')) === 0, 'the sheet closed');
    await pause(1500);
    assert.equal(runs(), 0);

    // The tile's own refresh shows that tile's recipe alone; its Run there runs exactly it, and the line counts one.
    await driver.click(`${tileSel('w1')} .tile-run`);
    await until(async () => (await driver.count('.recipe-review-item')) === 1, 'the sheet with w1');
    assert.equal(await driver.count(row('w1')), 1);
    await driver.click(`${row('w1')} .btn.primary`);
    await until(async () => runs() === 1, 'w1 run', 60000);
    await until(async () => (await driver.count('.recipe-review')) === 0, 'the sheet closed after Run');
    await until(async () => (await text(driver, line)) === '1 tile waits for you to approve its recipe before it runs. Review…', 'one left');

    // A changed command is a new recipe: it waits again, and reopening the Dashboard runs nothing of it.
    const changed = { kind: 'command', command: `echo y >> '${marker}'; echo '{"w":2}'` };
    writeFileSync(
      join(dash, 'tiles.json'),
      JSON.stringify({ tiles: entries.map((e) => (e.name === 'w1' ? { name: 'w1', recipe: changed } : e)) }, null, 2) + '\n',
    );
    await driver.click('.mode-button[data-mode="board"]');
    await until(async () => (await driver.count('.dashboard')) === 0, 'the board shown');
    await driver.click('.mode-button[data-mode="dashboard"]');
    await until(async () => (await text(driver, line)).startsWith('2 tiles wait'), 'the changed recipe waiting');
    await pause(2000);
    assert.equal(runs(), 1, 'the changed recipe ran unseen');

    // The ask slot comes after the last tile, in the next cell of its row, as tall as a tile: no hole before it.
    const boxes = await page<Record<string, { left: number; top: number; width: number; height: number }>>(
      driver,
      'const out = {}; for (const e of document.querySelectorAll(".dash-grid > *")) { const r = e.getBoundingClientRect(); out[e.dataset.tile ?? e.className] = { left: r.left, top: r.top, width: r.width, height: r.height }; } return out;',
    );
    const ask = Object.entries(boxes).find(([k]) => k.includes('tile-ask'))?.[1];
    assert.ok(ask, JSON.stringify(boxes));
    const last = boxes.z!;
    assert.deepEqual(
      [Math.round(ask.top), Math.round(ask.left), Math.round(ask.height), Math.round(ask.width)],
      [Math.round(last.top), Math.round(last.left + last.width + 10), 118, Math.round(last.width)],
    );
    // Six 1×1 tiles and the slot: the grid's cells filled in reading order, none left empty before the slot.
    const grid = await page<{ left: number; top: number }>(
      driver,
      'const r = document.querySelector(".dash-grid").getBoundingClientRect(); return { left: r.left + 12, top: r.top + 12 };',
    );
    const cells = Object.values(boxes).map((b) => Math.round((b.top - grid.top) / 128) * 4 + Math.round((b.left - grid.left) / (last.width + 10)));
    assert.deepEqual(
      cells.sort((p, q) => p - q),
      [0, 1, 2, 3, 4, 5, 6],
    );

    // Every text in the dashboard is at least 12 px, and red problem text reads at 4.5:1 or better.
    const drawn = await inks(driver, '.dashboard');
    const small = drawn.filter((d) => d.size < 12).map((d) => `${d.cls} "${d.text}" ${d.size}px`);
    assert.deepEqual(small, []);
    const problems = await inks(driver, `${tileSel('b')} .tile-status.bad, ${tileSel('b')} .tile-error`);
    assert.deepEqual(
      problems.map((d) => d.text),
      ['failed', 'The recipe exited with 3.', 'gone wrong'],
    );
    for (const d of problems) {
      assert.equal(d.opacity, 1, d.text);
      assert.ok(d.color[0] > d.color[1] + 60 && d.color[0] > d.color[2] + 60, `${d.text} is not red: ${d.color}`);
      const ratio = contrast(d.color, d.under);
      assert.ok(ratio >= 4.5, `${d.text}: ${ratio.toFixed(2)}:1 (${d.color} on ${d.under})`);
    }
    // Inside a tile, the stylesheet every tile gets: its header cells, numbers and badges at 12 px too, its red as
    // readable.
    const framed = await inFrame<Ink[]>(driver, 'c', INKS, 'body');
    assert.deepEqual(
      framed.map((d) => d.text),
      ['Name', 'Count', 'open', 'pr', '12', 'late', 'quiet'],
    );
    assert.deepEqual(
      framed.filter((d) => d.size < 12).map((d) => `${d.cls || 'plain'} "${d.text}" ${d.size}px`),
      [],
    );
    const late = framed.find((d) => d.text === 'late')!;
    assert.ok(contrast(late.color, late.under) >= 4.5, `late: ${contrast(late.color, late.under).toFixed(2)}:1`);
  } finally {
    await w.stop();
  }
});
