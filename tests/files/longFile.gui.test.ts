// A 5,000-line file in Files mode of the real app: only the rows near the view are drawn, yet the last line, a
// comment far down, an agent's show_file of a line not drawn and a word lookup's hit near the end all reach their rows.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../support/desktop';
import { git } from '../support/git';
import { mcpServer } from '../support/mcp';
import { driveApp, until, type Driver } from '../support/webdriver';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const LINES = 5000;

const lineText = (n: number) => (n === 1 ? 'export function findMe(): number { return 1; }' : n === 4800 ? 'const line4800 = findMe();' : `const line${n} = ${n};`);

const rowBox = (driver: Driver, n: number) =>
  driver.run<{ top: number; bottom: number } | null>('const r = document.querySelector(`.src-row[data-line="${arguments[0]}"]`)?.getBoundingClientRect(); return r ? { top: r.top, bottom: r.bottom } : null;', n);
const areaBox = (driver: Driver) => driver.run<{ top: number; bottom: number; height: number }>('const r = document.querySelector(".files-code").getBoundingClientRect(); return { top: r.top, bottom: r.bottom, height: r.height };');
/** How far row n's middle sits from the middle of the code area, or null when it is not drawn. */
async function offMiddle(driver: Driver, n: number): Promise<number | null> {
  const [r, a] = [await rowBox(driver, n), await areaBox(driver)];
  return r ? Math.abs((r.top + r.bottom) / 2 - (a.top + a.height / 2)) : null;
}
const drawnRows = (driver: Driver) => driver.count('.src-row');

async function ctrlClickWord(driver: Driver, line: number, word: string): Promise<void> {
  const [px, py] = await driver.run<number[]>(
    `const cell = document.querySelector('.src-row[data-line="' + arguments[0] + '"] .src-code');
     const walk = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
     for (let n = walk.nextNode(); n; n = walk.nextNode()) {
       const at = n.data.indexOf(arguments[1]);
       if (at < 0) continue;
       const r = document.createRange(); r.setStart(n, at + 1); r.setEnd(n, at + 2);
       const b = r.getBoundingClientRect(); return [Math.round(b.left + b.width / 2), Math.round(b.top + b.height / 2)];
     }
     return null;`,
    line,
    word,
  );
  await driver.send('POST', '/actions', {
    actions: [
      { type: 'key', id: 'kb', actions: [{ type: 'keyDown', value: CONTROL }, { type: 'pause' }, { type: 'pause' }, { type: 'pause' }, { type: 'keyUp', value: CONTROL }] },
      {
        type: 'pointer',
        id: 'mouse',
        parameters: { pointerType: 'mouse' },
        actions: [{ type: 'pointerMove', duration: 0, x: px, y: py }, { type: 'pause' }, { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }, { type: 'pause' }],
      },
    ],
  });
  await driver.send('DELETE', '/actions');
}

test('a 5,000-line file: its end, a comment far down, show_file and a lookup reach rows not drawn', { timeout: 240000 }, async () => {
  const box = sandbox();
  const repo = join(box.dir, 'code', 'web');
  mkdirSync(repo, { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  git(repo, 'config', 'user.email', 't@t');
  git(repo, 'config', 'user.name', 'Ann Lee');
  writeFileSync(join(repo, 'big.ts'), Array.from({ length: LINES }, (_, i) => `${lineText(i + 1)}\n`).join(''));
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'first');
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'comments', 'web'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [{ name: 'web', path: repo, defaultBranch: 'main' }] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'files', assistant: { tabs: [{ id: '1' }] } }));
  const anchor = { repo: 'web', branch: 'main', path: 'big.ts', line: 4990, context: lineText(4990) };
  writeFileSync(join(folder, 'comments', 'web', 'main.json'), JSON.stringify({ comments: [{ id: 'bbbbbbb1', at: 1, from: 'assistant', anchor, body: 'Far down.', replies: [] }] }));
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));

  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.repo-tree .tree-row[data-path="big.ts"]')) === 1, 'the tree', 30000);
    await driver.click('.repo-tree .tree-row[data-path="big.ts"]');
    await until(async () => (await driver.count('.src-row[data-line="1"] .src-code .token')) > 0, 'the first row coloured', 30000);
    const first = await drawnRows(driver);
    assert.ok(first > 10 && first < 300, `${first} rows drawn`);
    // As wide as its widest line and as tall as all its rows, drawn or not.
    assert.ok((await driver.run<number>('return document.querySelector(".files-code").scrollHeight')) > LINES * 17);

    // The end: the last row in view, the comment on line 4,990 under its row, and the row after it below the comment.
    await driver.run('const a = document.querySelector(".files-code"); a.scrollTop = a.scrollHeight');
    await until(async () => {
      const [r, a] = [await rowBox(driver, LINES), await areaBox(driver)];
      return r !== null && r.bottom <= a.bottom + 1 && r.top >= a.top;
    }, 'the last row in view');
    await until(async () => (await driver.count('#files-comment-bbbbbbb1')) === 1, 'the comment on line 4,990');
    assert.equal(await driver.run('return document.querySelector(".src-widget").previousElementSibling.dataset.line'), '4990');
    const widget = await driver.run<{ top: number; bottom: number }>('const r = document.querySelector(".src-widget").getBoundingClientRect(); return { top: r.top, bottom: r.bottom };');
    const after = (await rowBox(driver, 4991))!;
    assert.ok(widget.bottom - widget.top > 20 && Math.abs(after.top - widget.bottom) <= 1, `widget ${JSON.stringify(widget)}, row 4991 ${JSON.stringify(after)}`);
    assert.ok((await drawnRows(driver)) < 300);
    // Still at the very end once the comment's real height replaced its estimate.
    assert.ok(await driver.run<boolean>('const a = document.querySelector(".files-code"); return Math.abs(a.scrollTop + a.clientHeight - a.scrollHeight) <= 2'));

    // Line 4,800 from the top, through an agent's show_file: tinted and mid-view.
    await driver.run('document.querySelector(".files-code").scrollTop = 0');
    await until(async () => (await rowBox(driver, 1)) !== null, 'back at the top');
    const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.env.HOME!, MORVEX_HOME: box.state });
    try {
      const shown = await mcp.call('show_file', { repo: 'web', path: 'big.ts', line: 4800, endLine: 4802 });
      assert.equal(shown.isError, false, shown.text);
      await until(async () => (await driver.count('.src-row.marked')) === 3, 'rows 4,800-4,802 tinted', 30000);
      await until(async () => ((await offMiddle(driver, 4800)) ?? 99) <= 2, 'row 4,800 mid-view');
    } finally {
      await mcp.close();
    }

    // A lookup from line 1: its use on line 4,800, picked, brings that row to the middle.
    await driver.run('document.querySelector(".files-code").scrollTop = 0');
    await until(async () => (await rowBox(driver, 1)) !== null && (await rowBox(driver, 4800)) === null, 'back at the top');
    await ctrlClickWord(driver, 1, 'findMe');
    await until(async () => (await driver.count('.ref-hit[title="big.ts:4800"]')) === 1, 'the use on line 4,800');
    await driver.click('.ref-hit[title="big.ts:4800"]');
    await until(async () => ((await offMiddle(driver, 4800)) ?? 99) <= 2, 'row 4,800 mid-view after the lookup');
    // Its row is coloured as the whole file would colour it.
    await until(async () => (await driver.count('.src-row[data-line="4800"] .token.function')) === 1, 'row 4,800 coloured');
  } finally {
    await app.stop();
  }
});
