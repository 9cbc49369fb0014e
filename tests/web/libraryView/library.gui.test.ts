// Library mode in the real app: documents made, written by a real MCP server and saved under the revision check;
// comment marks and a send whose ask fails; folders made, dragged into, renamed and guarded; edit_library applied
// and refused; uploaded files added through the open dialog and shown by the viewer, a name that reorders itself
// shown escaped; a card's link opening one.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import { inflateSync } from 'node:zlib';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { mcpServer } from '../../support/mcp';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { chooseIn } from '../../support/chooser';
import { budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const ENTER = '\uE007';

const PLAN = '# Plan\n\nFirst line of the paragraph\nsecond line of it\n\nAnother paragraph\n';
const at = (line: number, context: string) => ({ kind: 'line', line, context });

// A one-page PDF with a filled box, so the viewer draws something that is not blank.
const PDF = (() => {
  const stream = '0 0 1 rg 20 20 160 160 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>',
    `<< /Length ${stream.length} >>\nstream\n${stream}\nendstream`,
  ];
  let out = '%PDF-1.4\n';
  const offsets: number[] = [];
  objects.forEach((o, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${o}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((n) => `${String(n).padStart(10, '0')} 00000 n \n`).join('')}`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
})();

function withProject(box: Sandbox): string {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'docs', 'comments'), { recursive: true });
  mkdirSync(join(folder, 'files'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [] }));
  const card = {
    id: 'c1',
    title: 'Ship it',
    column: 'backlog',
    repos: [],
    links: [{ kind: 'plan', name: 'plan' }],
    createdAt: '2026-01-01T00:00:00.000Z',
  };
  writeFileSync(
    join(folder, 'board.json'),
    JSON.stringify({ version: 2, tasks: [card], mode: 'library', dockOpen: true, assistant: { tabs: [{ id: '1' }] } }),
  );
  writeFileSync(join(folder, 'docs', 'plan.md'), PLAN);
  writeFileSync(
    join(folder, 'docs', 'comments', 'plan.json'),
    JSON.stringify({
      comments: [
        { id: 'aaaaaaa1', at: 1, from: 'assistant', anchor: at(3, 'First line of the paragraph'), body: 'One.', replies: [] },
        { id: 'aaaaaaa2', at: 2, from: 'assistant', anchor: at(4, 'second line of it'), body: 'Two.', replies: [] },
        { id: 'aaaaaaa3', at: 3, from: 'assistant', anchor: at(6, 'A line typed over'), body: 'Gone.', replies: [] },
      ],
    }),
  );
  writeFileSync(join(folder, 'files', 'Report.PDF'), PDF);
  writeFileSync(join(folder, 'files', 'big.log'), Buffer.alloc(1572864, 0x61));
  writeFileSync(join(folder, 'files', SPOOF), '#!/bin/sh\necho hi\n');
  mkdirSync(join(box.env.HOME!, 'in'), { recursive: true });
  writeFileSync(join(box.env.HOME!, 'in', 'report.pdf'), PDF);
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return folder;
}

/** How many byte values a PNG's pixel rows hold: a blank picture has its one colour and the row filters. */
function distinctBytes(png: Buffer): number {
  const parts: Buffer[] = [];
  for (let at = 8; at < png.length;) {
    const size = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') parts.push(png.subarray(at + 8, at + 8 + size));
    at += 12 + size;
  }
  return new Set(inflateSync(Buffer.concat(parts)).values()).size;
}

// A shell script whose name reads "invoicehs.pdf" once the right-to-left mark reorders it.
const SPOOF = 'invoice\u202Efdp.sh';

const contentOf = (driver: Driver, css: string) => driver.run<string>('return document.querySelector(arguments[0])?.textContent ?? ""', css);
const row = (kind: string, name: string) => `.lib-row[data-kind="${kind}"][data-name="${name}"] .lib-main`;
const folderRow = (path: string) => `.lib-row.folder[data-folder="${path}"]`;

// A row can be drawn again by a reload between finding and clicking it: found and clicked in one step.
async function clickRow(driver: Driver, css: string): Promise<void> {
  await until(
    async () =>
      driver.run<boolean>(
        'const e = document.querySelector(arguments[0]); if (!e) return false; e.scrollIntoView({ block: "nearest" }); e.click(); return true;',
        css,
      ),
    css,
  );
}

async function pickNew(driver: Driver, label: string): Promise<void> {
  await until(
    async () =>
      (await driver.count('.picker-menu .picker-row')) > 0 || (await driver.run<boolean>('document.querySelector(".lib-new").click(); return false')),
    'the New menu',
  );
  await driver.run('[...document.querySelectorAll(".picker-menu .picker-row")].find((r) => r.textContent.trim() === arguments[0]).click()', label);
}

async function name(driver: Driver, text: string): Promise<void> {
  await until(async () => (await driver.count('.lib-name-box')) === 1, 'the naming box');
  await driver.type('.lib-name-box', text + ENTER);
}

test('the Library as a person and the assistant use it', { timeout: budget(300000) }, async () => {
  const box = sandbox();
  const folder = withProject(box);
  const env = { ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address };
  const app = await driveApp(env);
  const mcpEnv = { MORVEX_ROLE: 'assistant', HOME: box.env.HOME!, MORVEX_HOME: box.state };
  const doc = (n: string) => readFileSync(join(folder, 'docs', `${n}.md`), 'utf8');
  const layout = () => JSON.parse(readFileSync(join(folder, 'library.json'), 'utf8')) as { folders: string[]; places: Record<string, string> };
  try {
    const { driver } = app;
    await until(async () => (await driver.count(row('document', 'plan'))) === 1, 'the tree', 30000);

    // Two comments on one paragraph share one mark "2"; the typed-over line has no mark and says so.
    await clickRow(driver, row('document', 'plan'));
    await until(async () => (await driver.count('.doc-mark')) === 1, 'one mark', 30000).catch(async (e) => {
      console.log(await driver.run('return document.querySelector(".lib-main-view")?.innerHTML'));
      throw e;
    });
    assert.equal(await driver.text('.doc-mark'), '2');
    assert.equal(await driver.run('return document.querySelector(".doc-mark").title'), '2 unresolved comments');
    assert.match(await contentOf(driver, '#doc-comment-aaaaaaa3 .anchored-label'), /^No longer in the document$/);
    assert.equal(await driver.run('return document.querySelector("#doc-comment-aaaaaaa3 .anchored").classList.contains("clickable")'), false);

    // New → Document "Release plan".
    await pickNew(driver, 'Document');
    await name(driver, 'Release plan');
    await until(async () => existsSync(join(folder, 'docs', 'release-plan.md')), 'the new document');
    assert.equal(doc('release-plan'), '# Release plan\n');
    await until(async () => (await driver.count('.lib-row.selected[data-name="release-plan"]')) === 1, 'it selected');

    const mcp = mcpServer(folder, mcpEnv);
    try {
      // A new document from the assistant: "written", and shown.
      const made = await mcp.call('set_document', { name: 'notes', text: '# Notes\n\nFrom the assistant.\n' });
      assert.equal(made.isError, false, made.text);
      assert.match(made.text, /written/);
      await until(async () => (await driver.count('.lib-row.selected[data-name="notes"]')) === 1, 'notes shown', 30000);

      // plan edited by the person while the assistant's set_document with its rev lands.
      await clickRow(driver, row('document', 'plan'));
      await until(async () => (await driver.count('.view-as button:not([disabled])')) === 2, 'plan loaded');
      await driver.run('[...document.querySelectorAll(".view-as button")].find((b) => b.textContent === "Edit").click()');
      await until(async () => (await driver.count('.doc-editor')) === 1, 'edit mode');
      await driver.type('.doc-editor', 'Mine.\n');
      const got = JSON.parse((await mcp.call('get_document', { name: 'plan' })).text) as { rev: string };
      const asked = await mcp.call('set_document', { name: 'plan', text: '# Plan\n\nThe assistant was here.\n', rev: got.rev });
      assert.equal(asked.isError, false, asked.text);
      await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1, 'the proposal', 30000);
      await driver.click('.proposal-card.open .proposal-yes');
      await until(async () => doc('plan').includes('The assistant was here.'), 'the proposal applied', 30000);
      const mine = await driver.run<string>('return document.querySelector(".doc-editor").value');
      await driver.run('[...document.querySelectorAll(".file-head button")].find((b) => b.textContent === "Save").click()');
      await until(
        async () =>
          (await contentOf(driver, '.doc-pane .files-error')) === 'plan: plan has changed on disk since it was read, so nothing was written.',
        'the conflict',
      );
      assert.ok(doc('plan').includes('The assistant was here.'));
      await driver.run('[...document.querySelectorAll(".file-head button")].find((b) => b.textContent === "Refresh").click()');
      await until(async () => (await contentOf(driver, '.doc-pane .files-error')) === '', 'the error cleared');
      // Refresh reads the file in the background; Save is pressed again until it is based on what it read.
      await until(async () => {
        await driver.run('[...document.querySelectorAll(".file-head button")].find((b) => b.textContent === "Save")?.click()');
        await new Promise((r) => setTimeout(r, 300));
        return doc('plan') === mine;
      }, "the person's text saved");
    } finally {
      await mcp.close();
    }

    // Send while the ask cannot be filed: the marks stay and the failure shows.
    await driver.type('#doc-comment-aaaaaaa1 textarea', 'Please expand.' + ENTER);
    const comments = () =>
      (
        JSON.parse(readFileSync(join(folder, 'docs', 'comments', 'plan.json'), 'utf8')) as {
          comments: { id: string; replies: { pending?: boolean }[] }[];
        }
      ).comments;
    await until(async () => comments()[0]!.replies.length === 1, 'the reply stored');
    // Send is enabled once the rail counts the reply, which can come after the file is written.
    await until(async () => (await driver.text('.doc-comments .rail-count')) === '1', 'the reply counted');
    const log = join(folder, 'events', 'assistant.jsonl');
    // The app may append to the log between the removal and the folder's making: tried until the folder stands.
    await until(async () => {
      rmSync(log, { force: true });
      try {
        mkdirSync(log);
        return true;
      } catch {
        return false;
      }
    }, 'a folder in place of the log');
    // The log's follower tells that it cannot read a folder: that notice moves the view down, so Send waits for it.
    await until(async () => (await driver.texts('.notice-text')).some((t) => t.includes('assistant.jsonl')), "the log's problem told");
    await driver.click('.doc-comments .rail-send');
    await until(async () => (await contentOf(driver, '.doc-pane .files-error')) !== '', 'the failure shown', 30000);
    assert.equal(comments()[0]!.replies[0]!.pending, true);
    assert.equal(await driver.text('.doc-comments .rail-count'), '1');
    rmSync(log, { recursive: true });

    // Folders: make Specs, drag plan in, rename to Plans; only an empty folder can go.
    await pickNew(driver, 'Folder');
    await name(driver, 'Specs');
    await until(async () => (await driver.count(folderRow('Specs'))) === 1, 'Specs');
    await driver.drag(row('document', 'plan'), `${folderRow('Specs')} .lib-main`);
    await until(async () => existsSync(join(folder, 'library.json')) && layout().places['document:plan'] === 'Specs', 'plan placed in Specs');
    await driver.run(
      'document.querySelector(arguments[0]).dispatchEvent(new MouseEvent("dblclick", { bubbles: true }))',
      `${folderRow('Specs')} .lib-main`,
    );
    await until(async () => (await driver.count('.lib-name-box')) === 1, 'renaming');
    await driver.run('document.querySelector(".lib-name-box").value = ""');
    await driver.type('.lib-name-box', 'Plans' + ENTER);
    await until(async () => layout().places['document:plan'] === 'Plans', 'renamed to Plans');
    assert.deepEqual(layout().folders, ['Plans']);
    await until(async () => (await driver.count(`${folderRow('Plans')} .lib-remove[disabled]`)) === 1, 'remove disabled');
    assert.equal(
      await driver.run('return document.querySelector(arguments[0]).title', `${folderRow('Plans')} .lib-remove`),
      'Only an empty folder can be removed',
    );

    // edit_library: a rev the person's change made stale is refused at apply time; a fresh one moves the tree.
    const first = mcpServer(folder, mcpEnv);
    try {
      const lib = JSON.parse((await first.call('get_library')).text) as { rev: string };
      const asked = await first.call('edit_library', {
        rev: lib.rev,
        folders: ['Archive'],
        moves: [{ kind: 'document', name: 'plan', folder: 'Archive' }],
      });
      assert.equal(asked.isError, false, asked.text);
      await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) === 1, 'the edit put to the person', 30000);
      await pickNew(driver, 'Folder');
      await name(driver, 'Mine');
      await until(async () => layout().folders.includes('Mine'), 'Mine made');
      const before = readFileSync(join(folder, 'library.json'), 'utf8');
      await driver.click('.proposal-card.open .proposal-yes');
      await until(
        async () =>
          (await driver.run<string>('return document.body.innerText')).includes(
            "The Library's folders have changed since the assistant read them, so nothing was moved.",
          ),
        'the stale edit refused',
        30000,
      );
      assert.equal(readFileSync(join(folder, 'library.json'), 'utf8'), before);
    } finally {
      await first.close();
    }
    const second = mcpServer(folder, mcpEnv);
    try {
      const lib = JSON.parse((await second.call('get_library')).text) as { rev: string };
      const asked = await second.call('edit_library', {
        rev: lib.rev,
        folders: ['Archive'],
        moves: [{ kind: 'document', name: 'plan', folder: 'Archive' }],
      });
      assert.equal(asked.isError, false, asked.text);
      await until(async () => (await driver.count('.proposal-card.open .proposal-yes')) >= 1, 'the fresh edit', 30000);
      await driver.run('[...document.querySelectorAll(".proposal-card.open .proposal-yes")].at(-1).click()');
      await until(async () => layout().places['document:plan'] === 'Archive', 'plan moved to Archive', 30000);
      await until(async () => (await driver.count(`${folderRow('Archive')}`)) === 1, 'the tree reloaded');
    } finally {
      await second.close();
    }

    // A name holding a mark that reorders it is shown with the mark escaped, in the tree and in the viewer.
    assert.equal(await contentOf(driver, `${row('file', SPOOF)} .lib-title`), 'invoice\\u{202e}fdp.sh');
    await clickRow(driver, row('file', SPOOF));
    await until(
      async () => (await contentOf(driver, '.file-viewer .file-path')) === 'invoice\\u{202e}fdp.sh',
      'the escaped name in the viewer',
      30000,
    );

    // Files: the big log's refusal; "File…" adds ~/in/report.pdf beside Report.PDF as report-2.pdf, shown by WebKit.
    await clickRow(driver, row('file', 'big.log'));
    await until(async () => (await contentOf(driver, '.file-why')) === '1.5 MB. Too big to draw here.', 'the refusal', 30000);
    assert.equal(await driver.count('.file-other .refresh'), 1);
    await pickNew(driver, 'File…');
    const xdo = (...args: string[]) => spawnSync('xdotool', args, { env, encoding: 'utf8' });
    await until(
      async () => xdo('search', '--onlyvisible', '--name', '^Add files to the Library$').stdout.trim().split('\n').filter(Boolean)[0],
      'the open dialog',
      30000,
    );
    await chooseIn(env.DISPLAY!, 'Add files to the Library', join(box.env.HOME!, 'in', 'report.pdf'));
    // The copy is made under a hidden name that then takes the free one: the name never shows a part of the file.
    await until(async () => existsSync(join(folder, 'files', 'report-2.pdf')), 'report-2.pdf added', 30000);
    assert.equal(readFileSync(join(folder, 'files', 'report-2.pdf'), 'utf8'), PDF);
    assert.deepEqual(
      readdirSync(join(folder, 'files')).filter((n) => n.startsWith('.')),
      [],
    );
    assert.equal(readFileSync(join(folder, 'files', 'Report.PDF'), 'utf8'), PDF);
    await until(
      async () => (await driver.count('.lib-row.selected[data-name="report-2.pdf"]')) === 1 && (await driver.count('embed.pdf-view')) === 1,
      'the PDF shown',
      30000,
    );
    // WebKit's viewer draws the page: the screenshot of the pane holds more than one colour.
    await until(
      async () => {
        const el = await driver.find('embed.pdf-view');
        const png = Buffer.from((await driver.send('GET', `/element/${el}/screenshot`)) as string, 'base64');
        return distinctBytes(png) > 8;
      },
      'the PDF drawn',
      30000,
    );

    // The card's link to plan opens it in the Library, selected.
    await driver.click('.mode-bar [data-mode=board]');
    await until(async () => (await driver.count('[data-card="c1"]')) === 1, 'the board');
    await driver.click('[data-card="c1"]');
    await until(async () => (await driver.count('.link-row[data-link="plan"] .link-open')) === 1, 'the card pane', 30000);
    await driver.click('.link-row[data-link="plan"] .link-open');
    await until(async () => (await driver.count('.lib-row.selected[data-name="plan"]')) === 1, 'plan opened from the card', 30000);
  } finally {
    await app.stop();
  }
});
