// Documents in the real app as a person works with them from the keyboard: a new document opens for writing, Ctrl+S
// saves it, the tree answers the arrow keys, "×" asks before a document and its comments go, and sending comments
// leaves the document in sight.
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { test } from 'node:test';

import { privateDesktop, sandbox, type Sandbox } from '../../support/desktop';
import { driveApp, until, type Driver } from '../../support/webdriver';
import { quiet, budget } from '../../support/budget';

const { x, bus } = privateDesktop();
const ENTER = '\uE007';
const CONTROL = '\uE009';
const UP = '\uE013';
const RIGHT = '\uE014';
const DOWN = '\uE015';
const LEFT = '\uE012';
const TAB = '\uE004';
const HOME = '\uE011';

const PLAN = `# Plan\n\n${Array.from({ length: 40 }, (_, i) => `Paragraph ${i + 1} of the plan.\n`).join('\n')}`;

/** Documents plan (with a comment) and spec, spec inside the folder Specs, the project open in the Library. */
function withProject(box: Sandbox): string {
  const folder = join(box.state, 'projects', 'p1');
  mkdirSync(join(folder, 'events'), { recursive: true });
  mkdirSync(join(folder, 'docs', 'comments'), { recursive: true });
  writeFileSync(join(folder, 'project.json'), JSON.stringify({ name: 'shop', repos: [] }));
  writeFileSync(join(folder, 'board.json'), JSON.stringify({ version: 2, tasks: [], mode: 'library', assistant: { tabs: [{ id: '1' }] } }));
  writeFileSync(join(folder, 'docs', 'plan.md'), PLAN);
  writeFileSync(join(folder, 'docs', 'spec.md'), '# Spec\n');
  writeFileSync(join(folder, 'library.json'), JSON.stringify({ folders: ['Specs'], places: { 'document:spec': 'Specs' } }));
  writeFileSync(
    join(folder, 'docs', 'comments', 'plan.json'),
    JSON.stringify({
      comments: [
        {
          id: 'aaaaaaa1',
          at: 1,
          from: 'assistant',
          anchor: { kind: 'line', line: 3, context: 'Paragraph 1 of the plan.' },
          body: 'Why first?',
          replies: [],
        },
      ],
    }),
  );
  writeFileSync(join(box.state, 'active.json'), JSON.stringify({ activeProjectId: 'p1', openProjectIds: ['p1'] }));
  return folder;
}

const row = (kind: string, name: string) => `.lib-row[data-kind="${kind}"][data-name="${name}"] .lib-main`;
/** What has the focus: the focused tree row as "folder:<path>" or "<kind>:<name>", else the element's class. */
const focused = (driver: Driver) =>
  driver.run<string>(`const e = document.activeElement; const r = e?.closest('.lib-row');
    if (r && e.classList.contains('lib-main')) return r.dataset.kind ? r.dataset.kind + ':' + r.dataset.name : 'folder:' + r.dataset.folder;
    return e ? e.className : ''`);
const button = (driver: Driver, within: string, label: string) =>
  driver.run<boolean>(
    'const b = [...document.querySelectorAll(arguments[0] + " button")].find((b) => b.textContent === arguments[1]); if (!b || b.disabled) return false; b.click(); return true',
    within,
    label,
  );

async function pickNew(driver: Driver, label: string): Promise<void> {
  await until(
    async () =>
      (await driver.count('.picker-menu .picker-row')) > 0 || (await driver.run<boolean>('document.querySelector(".lib-new").click(); return false')),
    'the New menu',
  );
  await driver.run('[...document.querySelectorAll(".picker-menu .picker-row")].find((r) => r.textContent.trim() === arguments[0]).click()', label);
}

test('documents from the keyboard: new in Edit mode, Ctrl+S, the tree keys, asking before removal', { timeout: budget(240000) }, async () => {
  const box = sandbox();
  const folder = withProject(box);
  const app = await driveApp({ ...box.env, DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  const doc = (n: string) => readFileSync(join(folder, 'docs', `${n}.md`), 'utf8');
  try {
    const { driver } = app;
    await until(async () => (await driver.count(row('document', 'plan'))) === 1, 'the tree', 30000);

    // New → Document: it opens in Edit mode, the caret in its editor after the heading; typing and Ctrl+S save it.
    await pickNew(driver, 'Document');
    await until(async () => (await driver.count('.lib-name-box')) === 1, 'the naming box');
    await driver.type('.lib-name-box', 'Release notes' + ENTER);
    await until(async () => (await driver.count('.lib-row.selected[data-name="release-notes"]')) === 1, 'the new document selected', 30000);
    await until(async () => (await focused(driver)).includes('doc-editor'), 'the editor focused', 30000);
    assert.equal(
      await driver.run(
        'const b = [...document.querySelectorAll(".view-as button")].find((b) => b.textContent === "Edit"); return b.classList.contains("on")',
      ),
      true,
    );
    await driver.type('.doc-editor', 'Shipped.');
    await until(
      async () => (await driver.run<string>('return document.querySelector(".doc-editor").value')) === '# Release notes\nShipped.',
      'typed at the end',
    );
    await driver.press(CONTROL, 's');
    await until(async () => doc('release-notes') === '# Release notes\nShipped.', 'Ctrl+S saved', 30000);
    await until(async () => (await driver.count('.doc-editor')) === 0 && (await driver.count('.doc-read')) === 1, 'back in Read mode');

    // Ctrl+S in an open document that was not edited writes nothing; an edit to plan is saved from the editor.
    await driver.run('document.querySelector(arguments[0]).click()', row('document', 'plan'));
    await until(async () => (await driver.count('.doc-read')) === 1 && (await driver.count('.view-as button:not([disabled])')) === 2, 'plan read');
    await button(driver, '.view-as', 'Edit');
    await until(async () => (await driver.count('.doc-editor')) === 1, 'plan in Edit mode');
    await driver.click('.doc-editor');
    await driver.press(CONTROL, 's');
    await quiet(500);
    assert.equal(doc('plan'), PLAN);
    await driver.run('const t = document.querySelector(".doc-editor"); t.focus(); t.setSelectionRange(0, 0)');
    await driver.type('.doc-editor', 'X ');
    const edited = await driver.run<string>('return document.querySelector(".doc-editor").value');
    assert.notEqual(edited, PLAN);
    await driver.press(CONTROL, 's');
    await until(async () => doc('plan') === edited, 'plan saved by Ctrl+S', 30000);

    // The tree from the keyboard: Down and Up move, Left closes a folder, Right opens and enters it, Enter opens.
    // Tab from the search box lands on the open document's row, not on every row in turn; Home goes to the first.
    await driver.run('document.querySelector(".lib-rail .find-box").focus()');
    await driver.press(TAB);
    await until(async () => (await focused(driver)) === 'document:plan', 'Tab to the open document');
    await driver.press(HOME);
    await until(async () => (await focused(driver)) === 'folder:Specs', 'Home to Specs');
    // The row the keys reached shows its focus.
    assert.equal(await driver.run('return getComputedStyle(document.activeElement).outlineStyle'), 'solid');
    await driver.press(DOWN);
    await until(async () => (await focused(driver)) === 'document:spec', 'Down to spec');
    await driver.press(LEFT);
    await until(async () => (await focused(driver)) === 'folder:Specs', 'Left to its folder');
    await driver.press(LEFT);
    await until(async () => (await driver.count(row('document', 'spec'))) === 0, 'Specs closed');
    await driver.press(DOWN);
    const below = await focused(driver);
    assert.match(below, /^document:(plan|release-notes)$/);
    await driver.press(UP);
    await until(async () => (await focused(driver)) === 'folder:Specs', 'Up to Specs');
    await driver.press(RIGHT);
    await until(async () => (await driver.count(row('document', 'spec'))) === 1, 'Specs opened');
    assert.equal(await focused(driver), 'folder:Specs');
    await driver.press(RIGHT);
    await until(async () => (await focused(driver)) === 'document:spec', 'Right into Specs');
    await driver.press(ENTER);
    await until(async () => (await driver.count('.lib-row.selected[data-name="spec"]')) === 1, 'Enter selected spec');
    await until(
      async () => (await driver.run<string>('return document.querySelector(".doc-view .file-path")?.textContent')) === 'spec.md',
      'spec shown',
    );

    // "×" on plan asks, naming its comments; Keep keeps both, Remove removes both.
    await driver.run('document.querySelector(arguments[0]).click()', `.lib-row[data-name="plan"] .lib-remove`);
    await until(async () => (await driver.count('.lib-confirm')) === 1, 'the question');
    assert.equal(await driver.text('.lib-confirm span'), 'Remove “Plan”? Its comments are removed with it.');
    await button(driver, '.lib-confirm', 'Keep');
    await until(async () => (await driver.count('.lib-confirm')) === 0, 'kept');
    assert.ok(existsSync(join(folder, 'docs', 'plan.md')) && existsSync(join(folder, 'docs', 'comments', 'plan.json')));
    await driver.run('document.querySelector(arguments[0]).click()', `.lib-row[data-name="plan"] .lib-remove`);
    await until(async () => button(driver, '.lib-confirm', 'Remove'), 'Remove pressed');
    await until(
      async () => !existsSync(join(folder, 'docs', 'plan.md')) && (await driver.count(row('document', 'plan'))) === 0,
      'plan removed',
      30000,
    );
    assert.equal(existsSync(join(folder, 'docs', 'comments', 'plan.json')), false);
  } finally {
    await app.stop();
  }
});

test('sending a document comment leaves the document in sight', { timeout: budget(180000) }, async () => {
  const box = sandbox();
  const folder = withProject(box);
  // The fake agents first on PATH: the project assistant takes the ask.
  const PATH = `${resolve(process.env.MORVEX_SOURCE ?? process.cwd(), 'tests/support/fake-agents')}:${process.env.PATH}`;
  const app = await driveApp({ ...box.env, PATH, FAKE_OUT: join(box.dir, 'out'), DISPLAY: x.display, DBUS_SESSION_BUS_ADDRESS: bus.address });
  try {
    const { driver } = app;
    await until(async () => (await driver.count(row('document', 'plan'))) === 1, 'the tree', 30000);
    await driver.run('document.querySelector(arguments[0]).click()', row('document', 'plan'));
    await until(async () => (await driver.count('#doc-comment-aaaaaaa1 textarea')) === 1, 'the comment');
    // A notice that comes (this project names no repos) lies at the Library's foot and takes its room from there; a
    // dock opened over the document would raise its foot above the notices.
    const pageBox = () =>
      driver.run<{ bottom: number; notices: number; said: string }>(
        'return { bottom: document.querySelector(".doc-scroll").getBoundingClientRect().bottom, notices: document.querySelector(".project-notices").getBoundingClientRect().top, said: [...document.querySelectorAll(".notice-text")].map((t) => t.textContent).join(" | ") }',
      );
    const before = await pageBox();
    await driver.type('#doc-comment-aaaaaaa1 textarea', 'Because it matters.' + ENTER);
    await until(async () => (await driver.text('.doc-comments .rail-count')) === '1', 'the reply counted', 30000);
    await driver.click('.doc-comments .rail-send');
    const log = join(folder, 'events', 'assistant.jsonl');
    await until(async () => existsSync(log) && readFileSync(log, 'utf8').includes('"ask"'), 'the ask filed', 30000);
    await quiet(1500);
    // The answers come back in the rail: the dock stays closed and the document keeps its room.
    assert.equal(await driver.count('.assistant-dock.open'), 0);
    const after = await pageBox();
    assert.ok(
      after.bottom >= Math.min(before.bottom, after.notices) - 2,
      `the document's foot at ${after.bottom}, was ${before.bottom}, the notices from ${after.notices}: ${after.said}`,
    );
  } finally {
    await app.stop();
  }
});
