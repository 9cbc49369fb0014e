// A 5,000-line file in Files mode of the real app: only the rows near the view are drawn, yet the last line, a
// comment far down, an agent's show_file of a line not drawn and a word lookup's hit near the end all reach their rows.
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox } from '../../support/desktop';
import { areaBox, ctrlClickWord, filesProject, offMiddle, rowBox, webRepo } from '../../support/filesMode';
import { mcpServer } from '../../support/mcp';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const LINES = 5000;

const lineText = (n: number) =>
  n === 1 ? 'export function findMe(): number { return 1; }' : n === 4800 ? 'const line4800 = findMe();' : `const line${n} = ${n};`;

const drawnRows = (driver: Driver) => driver.count('.src-row');

test('a 5,000-line file: its end, a comment far down, show_file and a lookup reach rows not drawn', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const repo = webRepo(box, { 'big.ts': Array.from({ length: LINES }, (_, i) => `${lineText(i + 1)}\n`).join('') });
  const folder = filesProject(box, repo);
  const anchor = { repo: 'web', branch: 'main', path: 'big.ts', line: 4990, context: lineText(4990) };
  writeFileSync(
    join(folder, 'comments', 'web', 'main.json'),
    JSON.stringify({ comments: [{ id: 'bbbbbbb1', at: 1, from: 'assistant', anchor, body: 'Far down.', replies: [] }] }),
  );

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
    const widget = await driver.run<{ top: number; bottom: number }>(
      'const r = document.querySelector(".src-widget").getBoundingClientRect(); return { top: r.top, bottom: r.bottom };',
    );
    const after = (await rowBox(driver, 4991))!;
    assert.ok(
      widget.bottom - widget.top > 20 && Math.abs(after.top - widget.bottom) <= 1,
      `widget ${JSON.stringify(widget)}, row 4991 ${JSON.stringify(after)}`,
    );
    assert.ok((await drawnRows(driver)) < 300);
    // Still at the very end once the comment's real height replaced its estimate.
    assert.ok(
      await driver.run<boolean>(
        'const a = document.querySelector(".files-code"); return Math.abs(a.scrollTop + a.clientHeight - a.scrollHeight) <= 2',
      ),
    );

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
