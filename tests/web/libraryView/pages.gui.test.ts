// Pages in the real app: an action's page saved quietly from its card log; the assistant's new page opened in the
// Library and its redraw reloading the frame; a redraw the disk moved past refused; the page opened in the browser
// with its policy and saved where the save dialog says; a rename with a comment on its way.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';

import { actionDesktop, closePopover, popover, press, select } from '../../support/actionWorld';
import { mcpServer } from '../../support/mcp';
import { until, type Driver } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const world = actionDesktop();
const ENTER = '\uE007';
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

const POLICY_META = `<meta http-equiv="Content-Security-Policy" content="default-src 'none'; script-src 'unsafe-inline'; style-src 'unsafe-inline'; img-src data:; font-src data:; media-src data:">`;
const page = (title: string, body: string) =>
  `<!doctype html>\n<html><head><title>${title}</title></head><body><h1>${body}</h1><ul><li>a</li><li>b</li></ul></body></html>\n`;
const ACTION_PAGE = page('Release notes', 'Drawn by the action');
const Q3 = page('Q3 numbers', 'First draft');
const Q3_V2 = page('Q3 numbers', 'Second draft');

/** A default program for HTML files that records the file it was asked to open. */
function fakeBrowser(dir: string): { env: Record<string, string>; got: string } {
  const data = join(dir, 'data');
  const config = join(dir, 'config');
  mkdirSync(join(data, 'applications'), { recursive: true });
  mkdirSync(config, { recursive: true });
  const got = join(dir, 'opened.txt');
  const script = join(dir, 'browser.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s' "$1" > '${got}'\n`);
  chmodSync(script, 0o755);
  writeFileSync(
    join(data, 'applications', 'fake-browser.desktop'),
    `[Desktop Entry]\nType=Application\nName=Fake browser\nExec=${script} %f\nMimeType=text/html;\nNoDisplay=true\n`,
  );
  writeFileSync(join(config, 'mimeapps.list'), '[Default Applications]\ntext/html=fake-browser.desktop\n');
  return { env: { XDG_DATA_HOME: data, XDG_CONFIG_HOME: config, XDG_DATA_DIRS: `${data}:/usr/local/share:/usr/share` }, got };
}

const contentOf = (driver: Driver, css: string) => driver.run<string>('return document.querySelector(arguments[0])?.textContent ?? ""', css);
const bodyText = (driver: Driver) => driver.run<string>('return document.body.innerText');
const clickButton = (driver: Driver, scope: string, label: string) =>
  until(
    async () =>
      driver.run<boolean>(
        'const b = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent.trim() === arguments[1] && !b.disabled); if (!b) return false; b.click(); return true;',
        scope,
        label,
      ),
    label,
  );
const frameHolds = (driver: Driver, text: string) =>
  driver.run<boolean>('const f = document.querySelector(".page-frame"); return !!f && f.srcdoc.includes(arguments[0]);', text);

test('pages as an action, the assistant and a person make, redraw, export and rename them', { timeout: budget(420000) }, async () => {
  const w = world({
    actions: [{ name: 'Draw', kind: 'prompt', prompt: 'Draw #turn:draw', needsWorktree: false }],
    cards: [{ column: 'review', started: true }],
    turns: { draw: { steps: [{ call: 'set_page', args: { name: 'release-notes', html: ACTION_PAGE } }], reply: 'Drawn.' } },
  });
  const pages = join(w.folder, 'pages');
  const browser = fakeBrowser(join(w.box.dir, 'browser'));
  const temp = join(w.box.dir, 'tmp');
  mkdirSync(temp, { recursive: true });
  Object.assign(w.env, browser.env, { TMPDIR: temp });
  // The dock is open for the assistant's proposals.
  const boardFile = join(w.folder, 'board.json');
  writeFileSync(boardFile, JSON.stringify({ ...JSON.parse(readFileSync(boardFile, 'utf8')), dockOpen: true, assistant: { tabs: [{ id: '1' }] } }));
  const mode = () => JSON.parse(readFileSync(boardFile, 'utf8')).mode;
  try {
    const driver = await w.start();

    // An action's page from the card's log: written, the turn told so, and the Library stays shut.
    await select(driver, 'c1');
    await press(driver, 'Draw');
    await popover(driver, 'the drawing run', (t) => t.includes('DONE'), 60000);
    assert.equal(readFileSync(join(pages, 'release-notes.html'), 'utf8'), ACTION_PAGE);
    const told = w.journal().filter((e) => e.event === 'tool' && String(e.name).endsWith('set_page'));
    assert.equal(told.length, 1);
    assert.equal(JSON.parse(told[0].result).status, 'written', told[0].result);
    assert.notEqual(mode(), 'library');
    assert.equal(await driver.count('.library-mode'), 0);
    await closePopover(driver);

    // One server per write: a turn writes a page once.
    const assistant = () => mcpServer(w.folder, { MORVEX_ROLE: 'assistant', HOME: w.box.env.HOME!, MORVEX_HOME: w.box.state });
    const mcp = assistant();
    try {
      // The assistant's new page: "written", and a notice names it; the Library opens on it only on the press of Open.
      const made = await mcp.call('set_page', { name: 'q3', html: Q3 });
      assert.equal(made.isError, false, made.text);
      assert.equal(JSON.parse(made.text).status, 'written', made.text);
      const announced = '.notice.decision[data-kind$="/page/q3"]';
      await until(async () => (await driver.count(announced)) === 1, 'the notice of the new page', 30000);
      assert.equal(await driver.text(`${announced} .notice-text`), 'The assistant drew a new page, “Q3 numbers”.');
      assert.equal(await driver.count('.library-mode'), 0);
      assert.notEqual(mode(), 'library');
      await driver.click(`${announced} .btn.primary`);
      await until(async () => (await driver.count('.lib-row.selected[data-kind="page"][data-name="q3"]')) === 1, 'q3 shown', 30000);
      await until(async () => frameHolds(driver, 'First draft'), 'the page in its frame', 30000);
      assert.equal(await driver.run('return document.querySelector(".page-frame").getAttribute("sandbox")'), 'allow-scripts');
      assert.equal(await contentOf(driver, '.page-view .file-path'), 'q3.html');
    } finally {
      await mcp.close();
    }

    const redraw = assistant();
    try {
      // A redraw with its rev, accepted: a new frame with the new page.
      await driver.run('document.querySelector(".page-frame").dataset.was = "1"');
      const rev = (JSON.parse((await redraw.call('get_page', { name: 'q3' })).text) as { rev: string }).rev;
      const asked = await redraw.call('set_page', { name: 'q3', html: Q3_V2, rev });
      assert.equal(asked.isError, false, asked.text);
      await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1, 'the redraw put to the person', 30000);
      await driver.click('.proposal-card.open .proposal-yes');
      await until(async () => readFileSync(join(pages, 'q3.html'), 'utf8') === Q3_V2, 'the redraw written', 30000);
      await until(
        async () => (await frameHolds(driver, 'Second draft')) && (await driver.count('.page-frame[data-was]')) === 0,
        'the frame reloaded',
        30000,
      );
    } finally {
      await redraw.close();
    }

    // A redraw the disk moved past while it waited for the person: refused with the store's sentence.
    const second = assistant();
    try {
      const rev = (JSON.parse((await second.call('get_page', { name: 'q3' })).text) as { rev: string }).rev;
      const asked = await second.call('set_page', { name: 'q3', html: page('Q3 numbers', 'Third draft'), rev });
      assert.equal(asked.isError, false, asked.text);
      await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1, 'the third draft put to the person', 30000);
      const mine = page('Q3 numbers', 'Changed by hand');
      writeFileSync(join(pages, 'q3.html'), mine);
      await driver.click('.proposal-card.open .proposal-yes');
      await until(
        async () => (await bodyText(driver)).includes('q3 has changed on disk since it was read, so nothing was written.'),
        'the stale redraw refused',
        30000,
      );
      assert.equal(readFileSync(join(pages, 'q3.html'), 'utf8'), mine);
      writeFileSync(join(pages, 'q3.html'), Q3_V2);
    } finally {
      await second.close();
    }

    // Source mode: the page's text, highlighted as HTML; the widths and comment mode wait for the frame.
    await clickButton(driver, '.page-view .file-head', 'Source');
    await until(async () => (await driver.count('.page-view .src-view .src-row')) > 0, 'the source');
    assert.equal(
      await contentOf(driver, '.page-view .src-row[data-line="2"] .src-code'),
      '<html><head><title>Q3 numbers</title></head><body><h1>Second draft</h1><ul><li>a</li><li>b</li></ul></body></html>',
    );
    assert.ok((await driver.count('.page-view .src-row[data-line="1"] .src-code span')) > 0, 'highlighted');
    assert.equal(await driver.count('.page-view .view-as button:not([disabled])'), 0);
    await clickButton(driver, '.page-view .file-head', 'Source');
    await until(async () => frameHolds(driver, 'Second draft'), 'the frame again');
    assert.deepEqual(await driver.run('return [...document.querySelectorAll(".page-view .view-as button")].map((b) => b.title)'), [
      "The pane's own width",
      '768px',
      '390px',
    ]);

    // Open in browser: the export carries the policy right after the doctype, and the default program gets it.
    assert.ok(await frameHolds(driver, 'Second draft'));
    await clickButton(driver, '.page-view .file-head', 'Open in browser');
    const exported = join(temp, 'morvex-pages', 'q3.html');
    await until(async () => existsSync(browser.got) && readFileSync(browser.got, 'utf8') === exported, 'the browser asked to open the export', 30000);
    assert.equal(readFileSync(exported, 'utf8'), Q3_V2.replace('<!doctype html>', `<!doctype html>${POLICY_META}`));

    // Save HTML…: the save dialog answers ~/out.html, which gets the page byte for byte.
    const xdo = (...args: string[]) => spawnSync('xdotool', args, { env: w.env, encoding: 'utf8' });
    // The dialog has no title of its own: it is the one window that was not there before.
    const windows = () => xdo('search', '--onlyvisible', '--classname', '.').stdout.trim().split('\n').filter(Boolean);
    const before = new Set(windows());
    await clickButton(driver, '.page-view .file-head', 'Save HTML…');
    const dialog = await until(async () => windows().find((id) => !before.has(id)), 'the save dialog', 30000);
    xdo('windowfocus', '--sync', dialog);
    await quiet(500);
    const out = join(w.box.env.HOME!, 'out.html');
    xdo('key', 'ctrl+a');
    xdo('type', '--delay', '20', out);
    await quiet(500);
    xdo('key', 'Return');
    await until(async () => existsSync(out) && readFileSync(out).equals(readFileSync(join(pages, 'q3.html'))), '~/out.html written', 30000);
    assert.equal(await contentOf(driver, '.page-view .files-error'), '');

    // Comment mode: a click on the second li of the first ul picks it; the comment stores its path and gets a pin.
    await clickButton(driver, '.page-view .file-head', 'Comment');
    assert.equal(
      await driver.run('return [...document.querySelectorAll(".page-view .file-head button")].find((b) => b.textContent === "Comment").title'),
      'A click on the page pins a comment',
    );
    await until(async () => (await contentOf(driver, '.page-comments .tree-note')) === 'Click an element to comment on it.', 'the hint');
    await driver.send('POST', '/frame', { id: { [ELEMENT]: await driver.find('iframe.page-frame') } });
    try {
      await driver.click('ul > li:nth-child(2)');
    } finally {
      await driver.send('POST', '/frame/parent', {});
    }
    await until(async () => (await contentOf(driver, '.page-comments .draft .anchored-line')) === '<li>', 'the draft on the li');
    await driver.type('.page-comments .draft textarea', 'Say more here');
    await driver.click('.page-comments .draft .primary');
    const stored = () =>
      JSON.parse(readFileSync(join(pages, 'comments', 'q3.json'), 'utf8')).comments as { id: string; anchor: unknown; pending?: boolean }[];
    await until(async () => existsSync(join(pages, 'comments', 'q3.json')) && stored().length === 1, 'the comment stored');
    assert.deepEqual(stored()[0]!.anchor, { kind: 'path', path: 'ul:1>li:2', tag: 'li' });
    assert.equal(stored()[0]!.pending, true);
    const id = stored()[0]!.id;
    await until(async () => (await driver.count('.page-pin')) === 1, 'its pin');
    assert.equal(await driver.count(`#page-comment-${id} .anchored.clickable`), 1);
    await clickButton(driver, '.page-view .file-head', 'Comment');

    // Send while the ask cannot be filed: the mark stays and the failure shows; once it can, the question goes.
    assert.equal(await driver.text('.page-comments .rail-count'), '1');
    const log = join(w.folder, 'events', 'assistant.jsonl');
    const kept = existsSync(log) ? readFileSync(log) : null;
    rmSync(log, { force: true });
    mkdirSync(log);
    // The log's follower tells that it cannot read a folder: that notice moves the view down, so Send waits for it.
    await until(async () => (await driver.texts('.notice-text')).some((t) => t.includes('assistant.jsonl')), "the log's problem told");
    await driver.click('.page-comments .rail-send');
    await until(async () => (await contentOf(driver, '.page-view .files-error')) !== '', 'the failure shown', 30000);
    assert.equal(stored()[0]!.pending, true);
    assert.equal(await driver.text('.page-comments .rail-count'), '1');
    rmSync(log, { recursive: true });
    if (kept) writeFileSync(log, kept);
    await driver.click('.page-comments .rail-send');
    await until(
      async () => existsSync(log) && readFileSync(log, 'utf8').includes(`Answer comment ${id} on the page \\"q3\\".`),
      'the question filed',
      30000,
    );
    await until(async () => stored()[0]!.pending === undefined, 'the mark cleared');

    // The agent's next version has no list: "No longer drawn", no pin, nothing to show.
    const third = assistant();
    try {
      const rev = (JSON.parse((await third.call('get_page', { name: 'q3' })).text) as { rev: string }).rev;
      const asked = await third.call('set_page', { name: 'q3', html: '<!doctype html><title>Q3 numbers</title><h1>No list now</h1>', rev });
      assert.equal(asked.isError, false, asked.text);
      await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) >= 1, 'the listless version put to the person', 30000);
      await driver.run('[...document.querySelectorAll(".proposal-card.open .proposal-yes")].at(-1).click()');
      await until(async () => (await contentOf(driver, `#page-comment-${id} .anchored-label`)) === 'No longer drawn', 'no longer drawn', 30000);
    } finally {
      await third.close();
    }
    assert.equal(await driver.count('.page-pin'), 0);
    assert.equal(await driver.count(`#page-comment-${id} .anchored.clickable`), 0);
    writeFileSync(join(pages, 'comments', 'q3.json'), JSON.stringify({ comments: [] }));

    // A comment on its way while the page is renamed: it lands under the new name only.
    await driver.click('.page-comments .rail-add');
    await until(async () => (await driver.count('.page-comments .draft textarea')) === 1, 'the draft');
    await driver.type('.page-comments .draft textarea', 'Tighter, please');
    await driver.run(
      'document.querySelector(".page-comments .draft .primary").click();' +
        'document.querySelector(\'.lib-row[data-kind="page"][data-name="q3"] .lib-main\').dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));',
    );
    await until(async () => (await driver.count('.lib-name-box')) === 1, 'renaming');
    await driver.run('document.querySelector(".lib-name-box").value = ""');
    await driver.type('.lib-name-box', 'Q3 final' + ENTER);
    await until(async () => existsSync(join(pages, 'q3-final.html')), 'the page renamed', 30000);
    const comments = join(pages, 'comments');
    await until(async () => existsSync(join(comments, 'q3-final.json')), 'the comments renamed', 30000);
    await quiet(1000);
    assert.deepEqual(readdirSync(comments), ['q3-final.json']);
    assert.deepEqual(
      JSON.parse(readFileSync(join(comments, 'q3-final.json'), 'utf8')).comments.map((c: { body: string; anchor: unknown }) => [c.body, c.anchor]),
      [['Tighter, please', { kind: 'page' }]],
    );

    // New → Page: "<" and ">" leave the title, the name is made from it, and the new page is selected.
    await until(
      async () =>
        (await driver.count('.picker-menu .picker-row')) > 0 ||
        (await driver.run<boolean>('document.querySelector(".lib-new").click(); return false')),
      'the New menu',
    );
    await driver.run('[...document.querySelectorAll(".picker-menu .picker-row")].find((r) => r.textContent.trim() === "Page").click()');
    await until(async () => (await driver.count('.lib-name-box')) === 1, 'the naming box');
    await driver.type('.lib-name-box', 'Q4 <draft>' + ENTER);
    await until(async () => existsSync(join(pages, 'q4-draft.html')), 'the new page', 30000);
    assert.match(readFileSync(join(pages, 'q4-draft.html'), 'utf8'), /<title>Q4 draft<\/title>/);
    await until(
      async () => (await driver.count('.lib-row.selected[data-kind="page"][data-name="q4-draft"]')) === 1 && (await frameHolds(driver, 'Q4 draft')),
      'it shown',
      30000,
    );
  } finally {
    await w.stop();
  }
});
