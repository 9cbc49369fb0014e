// Files mode in the real app: the tree one level at a time, Find a file, highlighting and the size refusals, an
// agent's show_file from a real MCP server, line comments and their counts, sending them to the assistant, a card
// filed from one, and Ctrl-click word lookup with the way back.
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { ctrlClickWord, filesProject, offMiddle, webRepo } from '../../support/filesMode';
import { git } from '../../support/git';
import { mcpServer } from '../../support/mcp';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const CONTROL = '\uE009';
const ALT = '\uE00A';
const LEFT = '\uE012';
const ESCAPE = '\uE00C';

const numbered = (n: number, name = 'line') => Array.from({ length: n }, (_, i) => `const ${name}${i + 1} = ${i + 1};\n`).join('');
const appOnMain = numbered(20);
// On feature/x the line a comment quotes moved from 10 to 14, and the one another quotes was typed over.
const appOnX = numbered(20)
  .split('\n')
  .map((l, i) => (i === 9 ? 'const typed = "over";' : l))
  .join('\n')
  .replace('const line13 = 13;\n', 'const line13 = 13;\nconst moved = 1;\n');

/** The repo "web" with a bare origin, branches main and feature/x, and the project opened in Files mode. */
function withRepo(box: Sandbox): { repo: string; folder: string } {
  const repo = webRepo(box, {
    'src/review.ts': 'export function save(x: number): boolean {\n  return x > 0;\n}\n\nif (save(x)) {\n  log();\n}\n',
    'review/x.ts': 'class Store {\n  save(item: string): void {\n    keep(item);\n  }\n}\n',
    Makefile: 'all: build\n\nbuild:\n\tcc -o app main.c\n',
    'big.txt': numbered(6000),
    'lines.ts': numbered(200),
    'more.ts': 'use(line40);\n',
    'src/app.ts': appOnMain,
  });
  const origin = join(box.dir, 'code', 'web.git');
  git(box.dir, 'init', '-q', '--bare', '-b', 'main', origin);
  git(repo, 'remote', 'add', 'origin', origin);
  git(repo, 'push', '-q', '-u', 'origin', 'main');
  git(repo, 'checkout', '-q', '-b', 'feature/x');
  writeFileSync(join(repo, 'src', 'app.ts'), appOnX);
  writeFileSync(join(repo, 'src', 'only-x.ts'), 'export const onlyX = 1;\n');
  git(repo, 'add', '.');
  git(repo, 'commit', '-q', '-m', 'on x');
  git(repo, 'checkout', '-q', 'main');

  // A card in Review works on feature/x, so the picker offers it.
  const card = {
    id: 'c1',
    title: 'X',
    column: 'review',
    repos: ['web'],
    branch: 'feature/x',
    baseByRepo: { web: 'main' },
    createdAt: '2026-01-01T00:00:00.000Z',
  };
  const folder = filesProject(box, repo, [card]);
  const anchor = (line: number, context: string) => ({ repo: 'web', branch: 'feature/x', path: 'src/app.ts', line, context });
  writeFileSync(
    join(folder, 'comments', 'web', 'feature%2Fx.json'),
    JSON.stringify({
      comments: [
        { id: 'aaaaaaa1', at: 1, from: 'assistant', anchor: anchor(10, 'const moved = 1;'), body: 'This moved.', replies: [] },
        { id: 'aaaaaaa2', at: 2, from: 'assistant', anchor: anchor(10, 'const line10 = 10;'), body: 'This was typed over.', replies: [] },
      ],
    }),
  );
  return { repo, folder };
}

const rows = (driver: Driver, css: string) =>
  driver.run<string[]>(`return [...document.querySelectorAll(arguments[0])].map((e) => e.getAttribute('data-path'))`, css);
// Lines cut with an ellipsis read as nothing through WebDriver's text: their content is read instead.
const contentOf = (driver: Driver, css: string) => driver.run<string>('return document.querySelector(arguments[0])?.textContent ?? ""', css);
const scrollTop = (driver: Driver) => driver.run<number>('return document.querySelector(".files-code").scrollTop');
/** Row n's middle, measured from the top of the code area's content. */
const rowMiddle = (driver: Driver, n: number) =>
  driver.run<number>(
    'const a = document.querySelector(".files-code"); const r = document.querySelector(`.src-row[data-line="${arguments[0]}"]`).getBoundingClientRect(); return r.top + r.height / 2 - a.getBoundingClientRect().top + a.scrollTop;',
    n,
  );
const areaHeight = (driver: Driver) => driver.run<number>('return document.querySelector(".files-code").getBoundingClientRect().height');

async function openFolder(driver: Driver, path: string): Promise<void> {
  const row = `.repo-tree .tree-row.folder[data-path="${path}"]`;
  // After a branch pick the tree is listed again: a row seen before its new listing can be gone by the click.
  await until(async () => {
    if ((await driver.count(`${row}.open`)) === 1) return true;
    if ((await driver.count(`${row}:not(.open)`)) === 1) await driver.click(row).catch(() => {});
    return false;
  }, `${path} open in the tree`);
}

async function openFile(driver: Driver, path: string): Promise<void> {
  await until(async () => (await driver.count(`.repo-tree .tree-row[data-path="${path}"]`)) === 1, `${path} in the tree`);
  await driver.click(`.repo-tree .tree-row[data-path="${path}"]`);
  await until(async () => (await contentOf(driver, '.file-path')) === path, `${path} open`);
}

/** Opens the repo and branch picker and picks a branch of "web". */
async function pickBranch(driver: Driver, branch: string): Promise<void> {
  await driver.click('.files-picker .picker');
  await until(async () => (await driver.count('.picker-menu .picker-row')) > 0, 'the picker open');
  await driver.run('[...document.querySelectorAll(".picker-row")].find((r) => r.dataset.value === "web\\n" + arguments[0]).click()', branch);
}

test('Files mode as a person and an agent use it', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const { folder } = withRepo(box);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  const comments = join(folder, 'comments', 'web', 'feature%2Fx.json');
  const stored = () => (JSON.parse(readFileSync(comments, 'utf8')) as { comments: Record<string, unknown>[] }).comments;
  try {
    const { driver } = app;
    // The tree: the root level, folders first; a folder's files load when it is opened.
    await until(async () => (await driver.count('.repo-tree .tree-row')) > 0, 'the tree', 30000);
    // Folders first, then the files (in the page's locale order, which the desktop's settings decide).
    const root = await rows(driver, '.repo-tree .tree-row');
    assert.deepEqual(root.slice(0, 2), ['review', 'src']);
    assert.deepEqual([...root.slice(2)].sort(), ['Makefile', 'big.txt', 'lines.ts', 'more.ts']);
    await until(async () => (await contentOf(driver, '.files-foot')) === `${join(box.dir, 'code', 'web')} · at the tip of main`, 'the foot line');
    await openFolder(driver, 'src');
    await until(async () => (await driver.count('.tree-row[data-path="src/review.ts"]')) === 1, 'src opened');
    assert.equal(await driver.count('.tree-row[data-path="review/x.ts"]'), 0);

    // Ctrl+P, "rvw": the file name match first.
    await driver.press(CONTROL, 'p');
    await until(async () => driver.run<boolean>('return document.activeElement === document.querySelector(".find-box")'), 'the find box focused');
    await driver.type('.find-box', 'rvw');
    await until(async () => (await driver.count('.find-row')) >= 2, 'results');
    const found = await rows(driver, '.find-row');
    assert.ok(found.indexOf('src/review.ts') < found.indexOf('review/x.ts'), found.join(' '));
    await driver.press(ESCAPE);
    await until(async () => (await driver.count('.find-row')) === 0, 'the tree back');

    // Makefile colours; a 6,000-line file's refusal.
    await openFile(driver, 'Makefile');
    await until(async () => (await driver.count('.src-view .token.target')) > 0, 'makefile tokens');
    const [tokenColour, plain] = await driver.run<string[]>(
      'return [getComputedStyle(document.querySelector(".src-view .token.target")).color, getComputedStyle(document.querySelector(".src-code")).color]',
    );
    assert.ok(['rgb(207, 232, 255)', 'rgb(132, 181, 230)'].includes(tokenColour!) && tokenColour !== plain, `${tokenColour} on ${plain}`);
    await openFile(driver, 'big.txt');
    await until(async () => (await driver.count('.files-refused')) === 1, 'the refusal');
    assert.match(
      await driver.text('.files-refused'),
      /^6,000 lines, over the 5,000 this pane draws\.\n*Reveal opens your own checkout\. It can differ from main\.\n*Reveal on disk$/,
    );

    // An agent's show_file through a real MCP server: rows 40–44 tinted, row 40 in the middle; line 10 scrolls again.
    const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.env.HOME!, MORVEX_HOME: box.state });
    try {
      await driver.click('.mode-bar [data-mode=board]');
      const shown = await mcp.call('show_file', { repo: 'web', path: 'lines.ts', line: 40, endLine: 44 });
      assert.equal(shown.isError, false, shown.text);
      await until(async () => (await driver.count('.src-row.marked')) === 5, 'rows 40-44 tinted', 30000);
      assert.deepEqual(await driver.run('return [...document.querySelectorAll(".src-row.marked")].map((r) => r.dataset.line)'), [
        '40',
        '41',
        '42',
        '43',
        '44',
      ]);
      await until(async () => ((await offMiddle(driver, 40)) ?? 99) <= 2, 'row 40 mid-view');
      // Line 10 is nearer the top than half this view: it scrolls back up as far as the view goes.
      assert.ok((await rowMiddle(driver, 10)) < (await areaHeight(driver)) / 2);
      const again = await mcp.call('show_file', { repo: 'web', path: 'lines.ts', line: 10 });
      assert.equal(again.isError, false, again.text);
      await until(async () => (await driver.count('.src-row.marked')) === 0 && (await scrollTop(driver)) === 0, 'scrolled back up to row 10');
      // In a view shorter than 20 rows line 10 can sit mid-view: asked from a view at the top, it scrolls down to it;
      // asked again from the top, it scrolls again.
      const rect = (await driver.send('GET', '/window/rect')) as { width: number; height: number };
      await driver.send('POST', '/window/rect', { width: rect.width, height: 360 });
      await until(async () => (await areaHeight(driver)) / 2 < (await rowMiddle(driver, 10)) - 20, 'a view shorter than 20 rows');
      for (let ask = 0; ask < 2; ask++) {
        await driver.run('document.querySelector(".files-code").scrollTop = 0');
        const shown10 = await mcp.call('show_file', { repo: 'web', path: 'lines.ts', line: 10 });
        assert.equal(shown10.isError, false, shown10.text);
        await until(async () => (await scrollTop(driver)) > 0 && ((await offMiddle(driver, 10)) ?? 99) <= 2, `row 10 mid-view (ask ${ask + 1})`);
      }
      await driver.send('POST', '/window/rect', rect);
    } finally {
      await mcp.close();
    }

    // feature/x: the moved comment at its new line, the typed-over one above the code.
    await pickBranch(driver, 'feature/x');
    await until(async () => (await contentOf(driver, '.files-foot')).endsWith('at the tip of feature/x'), 'on feature/x');
    await openFolder(driver, 'src');
    await openFile(driver, 'src/app.ts');
    await until(async () => (await driver.count('.src-widget .review-comment')) === 1, 'the placed comment');
    assert.equal(await driver.run('return document.querySelector(".src-widget").previousElementSibling.dataset.line'), '14');
    assert.match(await driver.text('.src-widget .anchored-label'), /^line 14$/i);
    assert.match(await driver.text('.files-unplaced .anchored-label'), /^line typed over$/i);

    // Gutter 12, "Comment": stored pending; the file's and the folder's badges count it.
    await driver.click('.src-row[data-line="12"] .src-gutter');
    await until(async () => (await driver.count('.src-widget .draft textarea')) === 1, 'the draft');
    await driver.type('.src-widget .draft textarea', 'Why twelve?');
    await driver.click('.draft-buttons .primary');
    await until(async () => stored().length === 3, 'the comment stored');
    const mine = stored()[2]!;
    assert.deepEqual(
      [mine.from, mine.body, mine.pending, mine.anchor],
      ['you', 'Why twelve?', true, { repo: 'web', branch: 'feature/x', path: 'src/app.ts', line: 12, context: 'const line12 = 12;' }],
    );
    await until(async () => (await driver.text('.tree-row[data-path="src/app.ts"] .files-badge')) === '3', 'the file badge');
    assert.equal(await driver.text('.tree-row[data-path="src"] .files-badge'), '3');

    // Send with two typed replies and a new draft: all stored, marks cleared, the assistant asked about the three.
    await driver.type('#files-comment-aaaaaaa1 textarea', 'Yes, on purpose.');
    await driver.type('#files-comment-aaaaaaa2 textarea', 'Put it back.');
    await driver.click('.src-row[data-line="3"] .src-gutter');
    await driver.type('.src-widget .review-comment.draft textarea', 'And this one.');
    await until(async () => (await driver.text('.rail-count')) === '4', 'four pending');
    await driver.click('.rail-send');
    await until(async () => stored().length === 4 && stored().every((c) => !c.pending), 'sent');
    const third = stored()[3]!;
    const askLines = () =>
      readFileSync(join(folder, 'events', 'assistant.jsonl'), 'utf8')
        .split('\n')
        .filter((l) => l.includes('"ask"'));
    await until(async () => askLines().length === 1, 'the ask');
    assert.equal(JSON.parse(askLines()[0]!).morvex.text, `File cards from comments aaaaaaa1, aaaaaaa2, ${mine.id}, ${third.id} on web at feature/x.`);
    assert.deepEqual(
      stored()
        .slice(0, 2)
        .map((c) => (c.replies as { body: string; pending?: boolean }[]).map((r) => [r.body, r.pending ?? false])),
      [[['Yes, on purpose.', false]], [['Put it back.', false]]],
    );

    // "New card" on a comment, filed to the backlog: the comment gets the card and is resolved.
    // The ask opened the assistant's dock over the lower half: the card's button is scrolled into view first.
    await driver.run('document.querySelector("#files-comment-aaaaaaa1 .files-new-card").scrollIntoView({ block: "start" })');
    await driver.click('#files-comment-aaaaaaa1 .files-new-card');
    await until(async () => (await driver.count('.sheet')) === 1, 'the sheet');
    await until(
      async () =>
        driver.run<boolean>(
          'const b = [...document.querySelectorAll(".sheet button")].find((b) => b.textContent === "Add to backlog"); return !!b && !b.disabled',
        ),
      'the sheet ready',
    );
    await driver.run('[...document.querySelectorAll(".sheet button")].find((b) => b.textContent === "Add to backlog").click()');
    await until(async () => typeof stored()[0]!.card === 'string', 'the comment carded', 30000);
    assert.equal(stored()[0]!.resolved, true);
    await until(
      async () => (await contentOf(driver, '#files-comment-aaaaaaa1 .files-card')) === `Card ${stored()[0]!.card}`,
      'the card shown on the comment',
    );
    assert.equal(await driver.count('#files-comment-aaaaaaa1 .files-new-card'), 0);

    // Picking main, which lacks only-x.ts, closes the file.
    await driver.click('.repo-tree .tree-row[data-path="src/only-x.ts"]');
    await until(async () => (await contentOf(driver, '.file-path')) === 'src/only-x.ts' && (await driver.count('.src-view')) === 1, 'only-x open');
    await pickBranch(driver, 'main');
    await until(async () => (await driver.text('.files-code')) === 'Pick a file.', 'the file closed');
    assert.equal(await driver.count('.files-error'), 0);

    // Ctrl-click save: its definitions and uses; a pick jumps, "← Back" and Alt+← return to the scroll position.
    await openFolder(driver, 'src');
    await openFile(driver, 'src/review.ts');
    await until(async () => (await driver.count('.src-view')) === 1, 'review.ts drawn');
    await ctrlClickWord(driver, 5, 'save');
    await until(async () => (await driver.count('.ref-menu .ref-hit')) === 3, 'the lookup', 30000);
    const menu = await driver.run(
      'return [...document.querySelector(".ref-menu").children].map((e) => e.classList.contains("ref-hit") ? [e.title, e.querySelector(".ref-text").textContent] : e.textContent)',
    );
    assert.deepEqual(menu, [
      'save',
      'Defined here',
      ['review/x.ts:2', 'save(item: string): void {'],
      ['src/review.ts:1', 'export function save(x: number): boolean {'],
      'Used here',
      ['src/review.ts:5', 'if (save(x)) {'],
    ]);
    await driver.run('document.querySelector(".files-code").scrollTop = 0');
    await driver.click('.ref-hit[title="review/x.ts:2"]');
    await until(async () => (await contentOf(driver, '.file-path')) === 'review/x.ts', 'jumped');
    await driver.click('.src-back');
    await until(async () => (await contentOf(driver, '.file-path')) === 'src/review.ts' && (await driver.count('.src-back')) === 0, 'back');
  } finally {
    await app.stop();
  }
});

test('A card the assistant files from a comment shows on it at once, and no second card is offered', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  const { folder } = withRepo(box);
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  const comments = join(folder, 'comments', 'web', 'feature%2Fx.json');
  const stored = () => (JSON.parse(readFileSync(comments, 'utf8')) as { comments: Record<string, unknown>[] }).comments;
  const mcp = mcpServer(folder, { MORVEX_ROLE: 'assistant', HOME: box.env.HOME!, MORVEX_HOME: box.state });
  try {
    const { driver } = app;
    await until(async () => (await driver.count('.repo-tree .tree-row')) > 0, 'the tree', 30000);
    await pickBranch(driver, 'feature/x');
    await openFolder(driver, 'src');
    await openFile(driver, 'src/app.ts');
    await until(async () => (await driver.count('#files-comment-aaaaaaa1 .files-new-card')) === 1, '"New card" on the comment');

    const filed = await mcp.call('create_task', { title: 'Explain the move', body: 'Say why line 10 moved.', repoComment: 'aaaaaaa1' });
    assert.equal(filed.isError, false, filed.text);
    await until(async () => typeof stored()[0]!.card === 'string', 'the comment carded', 30000);
    const id = stored()[0]!.card as string;
    // Still in Files mode, on the same file: the comment now names its card.
    await until(
      async () => (await contentOf(driver, '#files-comment-aaaaaaa1 .files-card')) === `Card ${id}`,
      'the card shown on the comment',
      30000,
    );
    assert.equal(await driver.count('#files-comment-aaaaaaa1 .files-new-card'), 0);
    assert.equal(await contentOf(driver, '.file-path'), 'src/app.ts');
    // The other comment still offers its own.
    assert.equal(await driver.count('#files-comment-aaaaaaa2 .files-new-card'), 1);
  } finally {
    await mcp.close();
    await app.stop();
  }
});

test('Alt+Left after a jump to another file goes back to the scroll position', { timeout: budget(120000) }, async () => {
  const box = sandbox();
  withRepo(box);
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await openFile(driver, 'lines.ts');
    await until(async () => (await driver.count('.src-row[data-line="40"]')) === 1, 'lines.ts drawn');
    await driver.run('document.querySelector(".files-code").scrollTop = 600');
    await ctrlClickWord(driver, 40, 'line40');
    await until(async () => (await driver.count('.ref-menu .ref-hit')) >= 1, 'lookup of line40');
    await driver.click('.ref-hit[title="more.ts:1"]');
    await until(async () => (await contentOf(driver, '.file-path')) === 'more.ts', 'jumped to more.ts');
    await until(async () => (await driver.count('.src-back')) === 1, 'the back button');
    await driver.run('document.querySelector(".files-code").scrollTop = 0');
    await driver.press(ALT, LEFT);
    await until(async () => (await driver.count('.src-back')) === 0 && (await contentOf(driver, '.file-path')) === 'lines.ts', 'Alt+Left went back');
    await until(async () => Math.abs((await scrollTop(driver)) - 600) <= 2, 'the scroll restored');
  } finally {
    await app.stop();
  }
});
